#ifndef CVN_GUI_UNITTEST_SAVEDIALOGANSWER_H
#define CVN_GUI_UNITTEST_SAVEDIALOGANSWER_H

// Answers the modal save-file dialog that a click or a toggle is about to
// open, for the window program's tests: it waits (bounded) for the dialog,
// notes what it showed, and then accepts a path or cancels.

#include <QString>
#include <QStringList>

// What the dialog showed.
struct SaveDialogSeen {
  int opened = 0;
  QString caption;
  QString folder;
  QStringList filters;
  bool ownDialog = false;  // Qt's own dialog, not the platform's
};

// Arms a one-time answer for the next modal file dialog: an empty path
// cancels it, any other path is typed in and accepted (an existing file
// without the question whether to replace it). `seen` must outlive
// the dialog.
void AnswerNextSaveDialog(const QString& path, SaveDialogSeen* seen);

// For the programs that run under ThreadSanitizer, which cannot follow the
// dialog's helper thread: while one lives, the load tab asks no dialog and
// takes `path` (empty: as if cancelled) instead. One at a time.
class SaveQuestionAnswer {
 public:
  explicit SaveQuestionAnswer(const QString& path);
  ~SaveQuestionAnswer();
  SaveQuestionAnswer(const SaveQuestionAnswer&) = delete;
  SaveQuestionAnswer& operator=(const SaveQuestionAnswer&) = delete;
};

#endif  // CVN_GUI_UNITTEST_SAVEDIALOGANSWER_H
