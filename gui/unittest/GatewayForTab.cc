/*
 * Helpers for the window tests: reading files the load tab writes, parsing its CSV load lines,
 * probing the result log, and counting the emulator's load packets.
 */
#include "GatewayForTab.h"

#include <QFile>
#include <QRegularExpression>

#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList FileLines(const QString& path, bool* complete) {
  QFile file(path);
  // Starts true, so a file that cannot be read or is empty counts as complete.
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

QList<int> CsvLoadFigures(const QString& line) {
  QList<int> figures;
  if (!IsCsvLoadLine(line)) return figures;
  const QStringList fields = line.split(',');
  // The address field holds no comma, so a matching line splits into eleven fields. The figures
  // are fields 3 to 10.
  for (int i = fields.size() - 8; i < fields.size(); ++i) figures << fields[i].trimmed().toInt();
  return figures;
}

bool CsvFileStillOpen(const QString& path) {
  const int before = FileLines(path).size();
  // Appends a line to the file whenever it is still open, so the probe leaves one extra line
  // behind.
  ResultLog::Instance()->OnEvent(EV_LOAD_UPDATE, "probe", "", "");
  return FileLines(path).size() != before;
}

size_t LoadPacketCount(const e2e::GatewayEmulator& gateway) {
  return gateway.Packets("load").size();
}
