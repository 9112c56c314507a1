#ifndef CVN_GUI_UNITTEST_LOADTABFIXTURE_H
#define CVN_GUI_UNITTEST_LOADTABFIXTURE_H

// A load tab of its own for each test function, the widgets the tests press
// and read (found by their object names), and a folder for the CSV files
// the tab writes.

#include <memory>

#include <QString>
#include <QTemporaryDir>

class LoadTestWidget;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

// A stopped run ends once the stream has taken its last echoes and made its
// last summary, a second at most after the stop; the tab is idle again when
// its button starts a run once more. Waits at most `ms` for that, handling
// the window's events meanwhile; false when it did not come.
bool WaitUntilIdle(QPushButton* loadButton, int ms = 10000);

// Why the delay plot or a histogram bar under `root` is too low to read:
// the scale's texts cut, the three series one line, the bars slivers.
// Empty when they all read.
QString LowCharts(QWidget* root);

class LoadTabFixture {
 protected:
  // Bound on waiting for a run's end.
  static constexpr int kRunEndMs = 10000;

  LoadTabFixture();
  ~LoadTabFixture();

  // A new tab (the one before goes first); false when a widget or the
  // folder is missing.
  bool MakeTab();

  QTemporaryDir dir;
  std::unique_ptr<LoadTestWidget> tab;
  QPushButton* button = nullptr;
  QCheckBox* logBox = nullptr;
  QLabel* status = nullptr;
  QRadioButton* g711 = nullptr;
  QRadioButton* g729 = nullptr;
};

#endif  // CVN_GUI_UNITTEST_LOADTABFIXTURE_H
