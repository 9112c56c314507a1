#include "SaveDialogAnswer.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "gui/LoadTestWidget.h"

namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 500;

QString g_answer;

QString Answer(QWidget*, const QString&, const QString&, const QString&) { return g_answer; }

void Poll(const QString& path, SaveDialogSeen* seen, int pollsLeft) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (dialog == nullptr) {
    // Not open yet; a dialog that never comes leaves the test to fail on
    // what it expected of it.
    if (pollsLeft > 0) {
      QTimer::singleShot(kPollMs, [=] { Poll(path, seen, pollsLeft - 1); });
    }
    return;
  }
  ++seen->opened;
  seen->caption = dialog->windowTitle();
  seen->folder = dialog->directory().absolutePath();
  seen->filters = dialog->nameFilters();
  seen->ownDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) {
    dialog->reject();
  } else {
    // As a user who has already agreed to replace an existing file.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(path);
    // Through QDialog: the file dialog keeps its own accept() protected.
    static_cast<QDialog*>(dialog)->accept();
  }
}

}  // namespace

void AnswerNextSaveDialog(const QString& path, SaveDialogSeen* seen) {
  QTimer::singleShot(0, [=] { Poll(path, seen, kMaxPolls); });
}

SaveQuestionAnswer::SaveQuestionAnswer(const QString& path) {
  g_answer = path;
  LoadTestWidget::SetSaveFileQuestion(Answer);
}

SaveQuestionAnswer::~SaveQuestionAnswer() { LoadTestWidget::SetSaveFileQuestion(nullptr); }
