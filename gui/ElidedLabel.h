#ifndef CVN_GUI_ELIDEDLABEL_H
#define CVN_GUI_ELIDEDLABEL_H

#include <QLabel>
#include <QString>
#include <Qt>

// A plain-text label whose text, when the label has less room than the text
// needs, is shown shortened instead of widening the window past the screen
// (a long file path in the load tab's status line, a gateway's address).
// Each line is shortened on its own, by default in the middle. text() keeps
// the whole text, and a label without a tooltip of its own shows the whole
// text on hover while it shows it shortened. The label asks for the room of
// its whole text, and takes what a short one needs at least. Otherwise it
// lays out and paints as a plain label does.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text as the label shows it at its present width.
  QString ShownText() const;

  // Where a line is shortened (Qt::ElideNone is taken as the middle).
  void SetElideMode(Qt::TextElideMode mode);
  // The label asks for no more than `width` pixels, as its size hint and as
  // its minimum, whatever its text: a column of such labels keeps its width
  // whatever they show, and a text that needs more is shortened unless the
  // column is given more. 0 asks for the room described above.
  void SetMostRoomAsked(int width);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where a plain label puts its text: inside the frame, the margin and
  // the indent.
  QRect TextRoom() const;
  Qt::LayoutDirection TextDirection() const;
  // `size` no wider than the most room asked for.
  QSize CappedWidth(const QSize& size) const;

  Qt::TextElideMode elideMode = Qt::ElideMiddle;
  int mostRoomAsked = 0;
};

#endif  // CVN_GUI_ELIDEDLABEL_H
