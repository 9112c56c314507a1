#include "gui/CvnWindow.h"

#include <initializer_list>

#include <QStringList>

#include "framework/KrLogConsole.h"
#include "net/SocketConstants.h"
#include "nettest/TcpConnectTest.h"
#include "resultlog/ResultLog.h"
#include "ui_CvnWindow.h"

namespace {

const char kVersion[] = "4.14.0.41-01";

}  // namespace

CvnWindow* g_pMainWindow = nullptr;

CvnWindow::CvnWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_CvnWindow) {
  g_pMainWindow = this;
  ui->setupUi(this);
  // The form's stray line lies on the connect tab outside its layouts, where
  // the port lists or the gap between them come to lie as the window's size
  // changes: beneath the lists it would still show in the gap, above them
  // across a list's rows. Hidden, it shows nowhere.
  ui->line->hide();
  loadTestRunning = false;
  connectTestRunning = false;

  krlib::KrLogConsole::SetCredit(1200, 1200);
  // The load tab has made the result log already; this changes nothing.
  ResultLog::Create(false, false, kVersion);
  // The window program has no console to print on.
  ResultLog::Instance()->SetConsoleEnabled(false);

  setWindowTitle(windowTitle() + QStringLiteral(" - version ") + QLatin1String(kVersion));
  setStyleSheet(QStringLiteral("QTabWidget#tabWidget:{background-color: rgb(240, 240, 240)}"));

  connect(ui->addressLineEdit, &QLineEdit::editingFinished, this, &CvnWindow::ResolveAddress);
  connect(ui->addressPushButton, &QPushButton::clicked, this, &CvnWindow::ResolveAddress);
  connect(ui->connectTestWidget, &ConnectTestWidget::ConnectTestStarted, this,
          &CvnWindow::SetConnectTestStarted);
  connect(ui->loadTestWidget, &LoadTestWidget::LoadTestStarted, this,
          &CvnWindow::SetLoadTestStarted);
  connect(ui->ipv4RadioButton, &QRadioButton::toggled, this, &CvnWindow::AttachSingleIp);
  connect(ui->ipv6RadioButton, &QRadioButton::toggled, this, &CvnWindow::AttachSingleIp);

  ui->loadTestWidget->setEnabled(false);
  ui->connectTestWidget->setEnabled(false);
  ui->resolvedIpLabel->hide();
  ui->mediaAddress->hide();
}

CvnWindow::~CvnWindow() {
  // The widgets outlive the form object by a moment: the line edit, losing
  // its focus as the window goes, would still ask for a resolution.
  for (QObject* sender : std::initializer_list<QObject*>{
           ui->addressLineEdit, ui->addressPushButton, ui->connectTestWidget, ui->loadTestWidget,
           ui->ipv4RadioButton, ui->ipv6RadioButton}) {
    disconnect(sender, nullptr, this, nullptr);
  }
  // A widget that outlives the window must not reach it through the pointer.
  if (g_pMainWindow == this) g_pMainWindow = nullptr;
  delete ui;
}

void CvnWindow::ShowMediaAddress(const QString& text) {
  ui->mediaAddress->show();
  ui->mediaAddress->setText(text);
}

void CvnWindow::Resolve(const std::string& host, std::vector<std::string>& texts,
                        std::vector<AddrInfo>& found) {
  // The connect test's resolution: any family, as for a stream socket.
  TcpConnectTest resolver(host);
  resolver.Resolve();
  texts = resolver.AddressTexts();
  found = resolver.AddrInfos();
}

void CvnWindow::ResolveAddress() {
  ui->resolvedIpLabel->show();
  const QString typed = ui->addressLineEdit->text();
  if (typed.isEmpty()) return;

  std::vector<std::string> texts;
  std::vector<AddrInfo> found;
  Resolve(typed.toUtf8().toStdString(), texts, found);
  if (texts.empty()) {
    ui->resolvedIpLabel->setText(tr("Failed to resolve ") + typed);
    records.clear();
    UpdateTabs();
    return;
  }
  QStringList lines;
  for (const std::string& text : texts) lines.append(QString::fromStdString(text));
  records = found;
  UpdateTabs();
  ui->resolvedIpLabel->setText(typed + tr(" resolved to ") + lines.join(QLatin1Char('\n')));
  EnableAddressFamilies();
}

void CvnWindow::EnableAddressFamilies() {
  ui->ipv4RadioButton->setEnabled(false);
  ui->ipv6RadioButton->setEnabled(false);
  // The buttons are exclusive: the family of the last record of either
  // family stays checked. Every change hands a record over.
  for (const AddrInfo& record : records) {
    const int family = record.address.Family();
    if (family == wynet::kAfInet) {
      ui->ipv4RadioButton->setEnabled(true);
      ui->ipv6RadioButton->setChecked(false);
      ui->ipv4RadioButton->setChecked(true);
    } else if (family == wynet::kAfInet6) {
      ui->ipv6RadioButton->setEnabled(true);
      ui->ipv6RadioButton->setChecked(true);
      ui->ipv4RadioButton->setChecked(false);
    }
  }
  UpdateTabs();
  AttachSingleIp();
}

void CvnWindow::AttachSingleIp() {
  int family = 0;
  bool isIPv6 = false;
  if (ui->ipv4RadioButton->isChecked()) {
    family = wynet::kAfInet;
  } else if (ui->ipv6RadioButton->isChecked()) {
    family = wynet::kAfInet6;
    isIPv6 = true;
  } else {
    return;
  }
  for (const AddrInfo& record : records) {
    if (record.address.Family() != family) continue;
    ui->connectTestWidget->SetAddress(record);
    ui->loadTestWidget->SetAddress(record, isIPv6);
    return;
  }
}

void CvnWindow::SetLoadTestStarted(bool isTestRunning) {
  loadTestRunning = isTestRunning;
  UpdateAddressField();
  UpdateTabs();
}

void CvnWindow::SetConnectTestStarted(bool isTestRunning) {
  connectTestRunning = isTestRunning;
  UpdateAddressField();
  UpdateTabs();
}

void CvnWindow::UpdateAddressField() {
  ui->addressLineEdit->setEnabled(!loadTestRunning && !connectTestRunning);
}

bool CvnWindow::HasUsableRecord() const {
  for (const AddrInfo& record : records) {
    const int family = record.address.Family();
    if (family == wynet::kAfInet || family == wynet::kAfInet6) return true;
  }
  return false;
}

void CvnWindow::UpdateTabs() {
  const bool usable = HasUsableRecord();
  ui->loadTestWidget->setEnabled(usable || loadTestRunning);
  ui->connectTestWidget->setEnabled(usable || connectTestRunning);
}
