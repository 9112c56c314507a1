#include "gui/ElidedText.h"

#include <QFontMetrics>

namespace {

// Characters of a text that always have room.
constexpr int kShortestText = 20;

}  // namespace

QString ElidedText(const QFontMetrics& metrics, const QString& text, int width) {
  return metrics.elidedText(text, Qt::ElideMiddle, width);
}

int ShortestElidedWidth(const QFontMetrics& metrics) {
  return metrics.averageCharWidth() * kShortestText;
}
