#include "GatewayForTab.h"

#include <QFile>
#include <QRegularExpression>

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList FileLines(const QString& path, bool* complete) {
  QFile file(path);
  if (complete != nullptr) *complete = true;
  if (!file.open(QIODevice::ReadOnly)) return QStringList();
  const QString text = QString::fromUtf8(file.readAll());
  if (text.isEmpty()) return QStringList();
  QStringList lines = text.split('\n');
  // Text that ends with a line end leaves one empty piece after it.
  if (lines.last().isEmpty()) {
    lines.removeLast();
  } else if (complete != nullptr) {
    *complete = false;
  }
  return lines;
}

bool IsCsvLoadLine(const QString& line) {
  static const QRegularExpression form(
      "^\\d{4}-\\d{2}-\\d{2}, \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\S*, [^,]*"
      "(, -?\\d+){8}$");
  return form.match(line).hasMatch();
}

size_t LoadPacketCount(const e2e::GatewayEmulator& gateway) {
  return gateway.Packets("load").size();
}
