#include "gui/ConnectTestWidget.h"

#include <QSizePolicy>

#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"
#include "ui_ConnectTestWidget.h"
#include "nettest/PortTable.h"

ConnectTestWidget::ConnectTestWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_ConnectTestWidget) {
  ui->setupUi(this);

  PortTable::Create();
  const PortTable& table = *PortTable::Instance();
  ui->tcpPortListWidget->Fill(table.TcpPorts(), PortListWidget::kTcpList);
  ui->tcpPortListWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  ui->udpPortListWidget->Fill(table.UdpPorts(), PortListWidget::kUdpList);
  ui->udpPortListWidget->Append(table.TftpPorts(), PortListWidget::kTftpList);
  ui->tftpBlockSizeWidget->CreateRows();
}

ConnectTestWidget::~ConnectTestWidget() { delete ui; }
