#ifndef CVN_GUI_UNITTEST_CONNECTTABFIXTURE_H
#define CVN_GUI_UNITTEST_CONNECTTABFIXTURE_H

// A connect tab of its own for each test function, with the parts that the
// tests drive and read.

#include <memory>

class ConnectTestWidget;
class PortListWidget;
class QLabel;
class QPushButton;
class TftpBlockSizeWidget;

class ConnectTabFixture {
 protected:
  ConnectTabFixture();
  ~ConnectTabFixture();

  // A new tab (the one before goes first); false when a part is missing.
  bool MakeTab();

  std::unique_ptr<ConnectTestWidget> tab;
  QPushButton* button = nullptr;  // "Test Connectivity" / "Abort Testing"
  QLabel* status = nullptr;
  PortListWidget* tcp = nullptr;
  PortListWidget* udp = nullptr;
  TftpBlockSizeWidget* grid = nullptr;
};

#endif  // CVN_GUI_UNITTEST_CONNECTTABFIXTURE_H
