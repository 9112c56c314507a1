#include "gui/ElidedLabel.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "gui/ElidedText.h"

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  // The frame, margin and indent take the same room at any width.
  const int around = width() - TextRoom().width();
  return QSize(std::min(whole.width(), around + ShortestElidedWidth(fontMetrics())),
               whole.height());
}

QString ElidedLabel::ShownText() const {
  return ElidedText(fontMetrics(), text(), TextRoom().width());
}

Qt::LayoutDirection ElidedLabel::TextDirection() const {
  // A plain label aligns by its text's direction, not by the widget's.
  return text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

QRect ElidedLabel::TextRoom() const {
  QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const Qt::Alignment align = QStyle::visualAlignment(TextDirection(), alignment());
  int inset = indent();
  // Without an indent of its own, a framed label keeps half an "x" clear
  // of its frame.
  if (inset < 0 && frameWidth() > 0) {
    inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  }
  if (inset > 0) {
    if (align & Qt::AlignLeft) room.setLeft(room.left() + inset);
    if (align & Qt::AlignRight) room.setRight(room.right() - inset);
    if (align & Qt::AlignTop) room.setTop(room.top() + inset);
    if (align & Qt::AlignBottom) room.setBottom(room.bottom() - inset);
  }
  return room;
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawFrame(&painter);
  QStyleOption option;
  option.initFrom(this);
  const Qt::LayoutDirection direction = TextDirection();
  const int flags = static_cast<int>(QStyle::visualAlignment(direction, alignment())) |
                    (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight
                                                  : Qt::TextForceRightToLeft);
  style()->drawItemText(&painter, TextRoom(), flags, option.palette, isEnabled(), ShownText(),
                        foregroundRole());
}
