/*
 * Builds a fresh connect tab and finds its parts by object name, so each test reaches the widgets
 * the form made.
 */
#include "ConnectTabFixture.h"

#include <QLabel>
#include <QPushButton>

#include "gui/ConnectTestWidget.h"
#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"

ConnectTabFixture::ConnectTabFixture() = default;
ConnectTabFixture::~ConnectTabFixture() = default;

bool ConnectTabFixture::MakeTab() {
  // The old tab is deleted before the new one is built, so two tabs never live side by side.
  tab.reset();
  tab.reset(new ConnectTestWidget);
  button = tab->findChild<QPushButton*>("testConnectButton");
  status = tab->findChild<QLabel*>("testStatusLabel");
  tcp = tab->findChild<PortListWidget*>("tcpPortListWidget");
  udp = tab->findChild<PortListWidget*>("udpPortListWidget");
  grid = tab->findChild<TftpBlockSizeWidget*>("tftpBlockSizeWidget");
  return button && status && tcp && udp && grid;
}
