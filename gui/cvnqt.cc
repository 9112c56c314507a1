// cvnqt: the window program. The command line is not read.

#include <clocale>

#include <QApplication>

#include "gui/CvnWindow.h"

int main(int /*argc*/, char** /*argv*/) {
  // Qt keeps references to these for the application's life.
  static int argCount = 1;
  static char programName[] = "cvnqt";
  static char* args[] = {programName, nullptr};
  QApplication app(argCount, args);
  // Qt switched the C locale to the environment's; the date texts and the CSV
  // numbers are written with the C library and must stay in the "C" form.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");

  CvnWindow window;
  window.show();
  // No window-wide style sheet; the tabs' widgets keep theirs.
  window.setStyleSheet(QString());
  window.resize(1000, 800);
  return app.exec();
}
