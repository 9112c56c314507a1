#include "gui/ElidedText.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

// Characters of a text that always have room.
constexpr int kShortestText = 20;

}  // namespace

QString ElidedText(const QFontMetrics& metrics, const QString& text, int width,
                   Qt::TextElideMode mode) {
  // The font's own shortening would run the lines together.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, mode, width);
  return lines.join(QLatin1Char('\n'));
}

int ShortestElidedWidth(const QFontMetrics& metrics) {
  return metrics.averageCharWidth() * kShortestText;
}
