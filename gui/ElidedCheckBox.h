#ifndef CVN_GUI_ELIDEDCHECKBOX_H
#define CVN_GUI_ELIDEDCHECKBOX_H

#include <QCheckBox>
#include <QString>

// A check box whose caption, when the box has less room than the caption
// needs, is shown shortened in the middle instead of widening the window
// past the screen (a long file path in the load tab's caption). text()
// keeps the whole caption. The box asks for the room of its whole caption,
// and takes what a short one needs at least.
class ElidedCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit ElidedCheckBox(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;
  // The caption as the box shows it at its present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

#endif  // CVN_GUI_ELIDEDCHECKBOX_H
