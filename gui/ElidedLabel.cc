#include "gui/ElidedLabel.h"

#include <algorithm>

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include "gui/ElidedText.h"

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

QSize ElidedLabel::CappedWidth(const QSize& size) const {
  return QSize(std::min(size.width(), mostRoomAsked), size.height());
}

QSize ElidedLabel::sizeHint() const {
  const QSize whole = QLabel::sizeHint();
  return mostRoomAsked > 0 ? CappedWidth(whole) : whole;
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  if (mostRoomAsked > 0) return CappedWidth(whole);
  // The frame, margin and indent take the same room at any width.
  const int around = width() - TextRoom().width();
  return QSize(std::min(whole.width(), around + ShortestElidedWidth(fontMetrics())),
               whole.height());
}

QString ElidedLabel::ShownText() const {
  return ElidedText(fontMetrics(), text(), TextRoom().width(), elideMode);
}

void ElidedLabel::SetElideMode(Qt::TextElideMode mode) {
  elideMode = mode == Qt::ElideNone ? Qt::ElideMiddle : mode;
  update();
}

void ElidedLabel::SetMostRoomAsked(int width) {
  mostRoomAsked = std::max(width, 0);
  updateGeometry();
}

bool ElidedLabel::event(QEvent* event) {
  // A shortened text is read whole on hover; otherwise the hover goes on as
  // for any label.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && ShownText() != text()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this, rect());
    return true;
  }
  return QLabel::event(event);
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
