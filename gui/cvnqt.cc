// cvnqt: the window program. The command line is not read.

#include <clocale>

#include <QApplication>

#include "framework/KrOsaStdio.h"
#include "gui/CvnWindow.h"

// Started with a standard descriptor closed, the program would hand that
// number to the first file it opens, the CSV file among them.
KROSA_OPEN_STANDARD_DESCRIPTORS_FIRST();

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
