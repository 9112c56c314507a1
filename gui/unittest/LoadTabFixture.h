#ifndef CVN_GUI_UNITTEST_LOADTABFIXTURE_H
#define CVN_GUI_UNITTEST_LOADTABFIXTURE_H

#include <memory>

#include "gui/LoadTestWidget.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// A new load tab and the widgets the tests press and read, found by their
// object names (null when the form lacks one).
struct LoadTabFixture {
  LoadTabFixture();

  // Every widget was found.
  bool Complete() const;

  std::unique_ptr<LoadTestWidget> tab;
  QPushButton* button = nullptr;
  QCheckBox* logBox = nullptr;
  QLabel* status = nullptr;
  QRadioButton* g711 = nullptr;
  QRadioButton* g729 = nullptr;
};

#endif  // CVN_GUI_UNITTEST_LOADTABFIXTURE_H
