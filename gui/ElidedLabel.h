#ifndef CVN_GUI_ELIDEDLABEL_H
#define CVN_GUI_ELIDEDLABEL_H

#include <QLabel>
#include <QString>

// A one-line plain-text label whose text, when the label has less room
// than the text needs, is shown shortened in the middle instead of widening
// the window past the screen (a long file path in the load tab's status
// line). text() keeps the whole text. The label asks for the room of its
// whole text, and takes what a short one needs at least. Otherwise it lays
// out and paints as a plain label does.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;
  // The text as the label shows it at its present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where a plain label puts its text: inside the frame, the margin and
  // the indent.
  QRect TextRoom() const;
  Qt::LayoutDirection TextDirection() const;
};

#endif  // CVN_GUI_ELIDEDLABEL_H
