/*
 * Draws a check box whose caption is shortened to its present width, and lets layouts shrink it
 * below its whole caption. Both sizing and painting measure the caption through the style's
 * check-box option.
 */
#include "gui/ElidedCheckBox.h"

#include <algorithm>

#include <QStyleOptionButton>
#include <QStylePainter>

#include "gui/ElidedText.h"

ElidedCheckBox::ElidedCheckBox(QWidget* parent) : QCheckBox(parent) {
  // A check box never shrinks below its whole caption by itself.
  QSizePolicy policy = sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Preferred);
  setSizePolicy(policy);
}

QSize ElidedCheckBox::minimumSizeHint() const {
  const QSize whole = sizeHint();
  QStyleOptionButton option;
  initStyleOption(&option);
  const int textWidth = ShortestElidedWidth(fontMetrics());
  // The style adds the indicator and spacing around the shortest caption width; taking the smaller
  // width keeps a short caption from asking for more.
  const QSize shortest = style()->sizeFromContents(
      QStyle::CT_CheckBox, &option, QSize(textWidth, fontMetrics().height()), this);
  return QSize(std::min(whole.width(), shortest.width()), whole.height());
}

QString ElidedCheckBox::ShownText() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the contents area beside the indicator holds the caption.
  const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
  return ElidedText(fontMetrics(), text(), room.width());
}

void ElidedCheckBox::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = ShownText();
  painter.drawControl(QStyle::CE_CheckBox, option);
}
