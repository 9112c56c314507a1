#include "gui/ConnectTestWidget.h"

#include <string>

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QStringList>

#include "gui/ConnectTestThread.h"
#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"
#include "nettest/PortTable.h"
#include "nettest/UdpRangeTest.h"
#include "ui_ConnectTestWidget.h"

namespace {

constexpr unsigned kLastPort = 65535;

// The port number of a typed text: decimal digits only (blanks around them
// are forgiven), 1 to 65535; 0 for anything else.
unsigned PortOf(const QString& text) {
  const QString digits = text.trimmed();
  if (digits.isEmpty()) return 0;
  for (const QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
  }
  bool ok = false;
  const unsigned value = digits.toUInt(&ok, 10);
  return ok && value <= kLastPort ? value : 0;
}

}  // namespace

ConnectTestWidget::ConnectTestWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_ConnectTestWidget), thread(nullptr) {
  ui->setupUi(this);
  connect(ui->testConnectButton, &QPushButton::clicked, this, &ConnectTestWidget::RunConnectTest);

  PortTable::Create();
  const PortTable& table = *PortTable::Instance();
  ui->tcpPortListWidget->Fill(table.TcpPorts(), PortListWidget::kTcpList);
  ui->tcpPortListWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  ui->udpPortListWidget->Fill(table.UdpPorts(), PortListWidget::kUdpList);
  ui->udpPortListWidget->Append(table.TftpPorts(), PortListWidget::kTftpList);
  // Room for the rows a run adds from the start: the lists keep their widths
  // as they come.
  QStringList added;
  for (const std::string& description : UdpRangeTest::AddedDescriptions()) {
    added.append(QString::fromStdString(description));
  }
  ui->udpPortListWidget->KeepTypeRoomFor(added);
  ui->tftpBlockSizeWidget->CreateRows();
  FitResultAreas();
  ui->udpPortListWidget->installEventFilter(this);
  ui->tftpBlockSizeWidget->installEventFilter(this);

  thread = new ConnectTestThread;
  g_pTestObserver = thread;
  connect(thread, &ConnectTestThread::PortResultReady, this, &ConnectTestWidget::SetPortRow);
  connect(thread, &ConnectTestThread::EndOfTest, this, &ConnectTestWidget::EndTest);
  connect(thread, &ConnectTestThread::Waiting, this, &ConnectTestWidget::ShowWaiting);
  connect(thread, &ConnectTestThread::TftpStarted, this, &ConnectTestWidget::StartTftp);
  connect(thread, &ConnectTestThread::BlockSizeReady, this,
          &ConnectTestWidget::SetBlockSizeResult);

  running = false;
  connect(ui->addPortPushButton, &QPushButton::clicked, this, &ConnectTestWidget::AddTcpPort);
}

ConnectTestWidget::~ConnectTestWidget() {
  thread->StopRun();
  // No test runs now; a later one must not reach a deleted observer.
  if (g_pTestObserver == thread) g_pTestObserver = nullptr;
  delete thread;
  delete ui;
}

bool ConnectTestWidget::eventFilter(QObject* watched, QEvent* event) {
  // Rows added or texts changed: the list or grid asks for a new layout.
  if ((watched == ui->udpPortListWidget || watched == ui->tftpBlockSizeWidget) &&
      event->type() == QEvent::LayoutRequest) {
    FitResultAreas();
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectTestWidget::FitResultAreas() {
  QScrollArea* udp = ui->udpScrollArea;
  // Room for the vertical scroll bar too, which a short window shows.
  const int width = ui->udpPortListWidget->minimumSizeHint().width() + 2 * udp->frameWidth() +
                    udp->verticalScrollBar()->sizeHint().width();
  if (udp->minimumWidth() != width) udp->setMinimumWidth(width);
  QScrollArea* tftp = ui->tftpScrollArea;
  const int height = ui->tftpBlockSizeWidget->minimumSizeHint().height() + 2 * tftp->frameWidth();
  if (tftp->minimumHeight() != height) tftp->setMinimumHeight(height);
}

void ConnectTestWidget::SetAddress(const AddrInfo& address) { thread->SetAddress(address); }

AddrInfo ConnectTestWidget::Address() const { return thread->Address(); }

void ConnectTestWidget::RunConnectTest() {
  if (running) {
    ui->testConnectButton->setText(tr("Test Connectivity"));
    ui->testStatusLabel->setText(tr("Aborted"));
    Abort();
    emit ConnectTestStarted(false);
    return;
  }
  ui->udpPortListWidget->ClearAddedRows();
  ui->tftpBlockSizeWidget->Clear();
  ui->testConnectButton->setText(tr("Abort Testing"));
  ui->testStatusLabel->setText(tr("Testing..."));
  ui->tcpPortListWidget->MarkTrying();
  ui->udpPortListWidget->MarkTrying();
  running = true;
  thread->StartRun(++currentRun);
  emit ConnectTestStarted(true);
}

void ConnectTestWidget::Abort() {
  thread->StopRun();
  running = false;
  ui->tcpPortListWidget->FinishTrying(true);
  ui->udpPortListWidget->FinishTrying(true);
}

void ConnectTestWidget::SetPortRow(QString pszPort, QString pszPortDescription,
                                   QString pszPortStatus, bool bUdpTest, int iRunTag) {
  if (!IsCurrent(iRunTag)) return;
  if (bUdpTest) {
    ui->udpPortListWidget->SetPortResult(pszPort, pszPortDescription, pszPortStatus);
    return;
  }
  // A port added during the run may have taken the row of the port the run
  // probes, whose result then belongs to no row of the list.
  if (!ui->tcpPortListWidget->ShowsPort(pszPort, pszPortDescription)) return;
  ui->tcpPortListWidget->SetPortResult(pszPort, pszPortDescription, pszPortStatus);
}

void ConnectTestWidget::SetBlockSizeResult(int eBlockSizeType, int iBlockIndex,
                                           QString qstrBlockSize, int iRunTag) {
  if (!IsCurrent(iRunTag)) return;
  ui->tftpBlockSizeWidget->SetCell(eBlockSizeType, iBlockIndex, qstrBlockSize);
}

void ConnectTestWidget::ShowWaiting(int iRunTag) {
  if (!IsCurrent(iRunTag)) return;
  ui->testStatusLabel->setText(ui->testStatusLabel->text() + QStringLiteral("o."));
}

void ConnectTestWidget::StartTftp(int iRunTag) {
  if (!IsCurrent(iRunTag)) return;
  ui->testStatusLabel->setText(tr("Testing TFTP performance at various transfer block sizes..."));
}

void ConnectTestWidget::EndTest(int iRunTag) {
  if (!IsCurrent(iRunTag)) return;
  ui->testStatusLabel->setText(tr("Done"));
  running = false;
  emit ConnectTestStarted(false);
  // The worker leaves run() right after its last signal.
  thread->wait();
  ui->testConnectButton->setText(tr("Test Connectivity"));
  ui->tcpPortListWidget->FinishTrying(false);
  ui->udpPortListWidget->FinishTrying(false);
}

void ConnectTestWidget::AddTcpPort() {
  const QString typed = ui->portLineEdit->text();
  if (typed.trimmed().isEmpty()) {
    ui->testStatusLabel->setText(tr("You must enter a port number!"));
    return;
  }
  const unsigned port = PortOf(typed);
  if (port == 0) {
    ui->testStatusLabel->setText(tr("Invalid port entered!"));
    return;
  }
  PortTable& table = *PortTable::Instance();
  // By number ("080" is port 80), against the ports a run probes: one whose
  // description a later port took is probed no more, and may come back
  // under another.
  for (const std::string& known : table.TcpPorts()) {
    if (PortOf(QString::fromStdString(known)) == port) {
      ui->testStatusLabel->setText(tr("Port number must be unique!"));
      return;
    }
  }
  const QString portText = QString::number(port);
  const QString description = ui->portDescriptionLineEdit->text();
  table.AddTcpPort(portText.toStdString(), description.toStdString());
  // The table keeps one port per description, and so does the list: the
  // list shows what the next run probes.
  ui->tcpPortListWidget->AddPort(portText, description);
  ui->testStatusLabel->setText(tr("Port successfully added."));
}
