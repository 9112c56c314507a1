#include "gui/LoadTestWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QStringList>

#include "gui/HistogramBucketWidget.h"
#include "gui/LoadTestThread.h"
#include "nettest/LoadStatistics.h"
#include "nettest/StatsWindow.h"
#include "resultlog/ResultLog.h"
#include "ui_LoadTestWidget.h"

namespace {

// The version text of the live load screen, which the window program draws
// to no console; kept for the result log all the same.
const char kLiveScreenVersion[] = "4.14.0.40-01";

QString Integer(int value) { return QString::number(value); }
QString Fixed3(double value) { return QString::number(value, 'f', 3); }
QString General6(double value) { return QString::number(value, 'g', 6); }
QString Grade(const std::string& grade) { return QString::fromStdString(grade); }

// In place of a figure that no echo backs.
const QString kNoFigure = QStringLiteral("-");
const QString kNoDataGrade = QStringLiteral("NO DATA");

// A window's delay figures and their grades rest on the echoes it holds;
// its loss figures on the packets it covers.
QString Delay(const StatsWindow& w, int ms) { return w.HasDelays() ? Integer(ms) : kNoFigure; }
QString Deviation(const StatsWindow& w, double ms) {
  return w.HasDelays() ? Fixed3(ms) : kNoFigure;
}
QString DelayGrade(const StatsWindow& w, const std::string& grade) {
  return w.HasDelays() ? Grade(grade) : kNoDataGrade;
}
QString Loss(const StatsWindow& w, const QString& figure) {
  return w.GetCovered() > 0 ? figure : kNoFigure;
}
QString LossGrade(const StatsWindow& w, const std::string& grade) {
  return w.GetCovered() > 0 ? Grade(grade) : kNoDataGrade;
}

// GUI thread only.
LoadTestWidget::SaveFileQuestion g_saveFileQuestion = nullptr;

QString AskWithDialog(QWidget* parent, const QString& caption, const QString& folder,
                      const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, folder, filter, nullptr,
                                      QFileDialog::DontUseNativeDialog);
}

}  // namespace

LoadTestWidget::LoadTestWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_LoadTestWidget), thread(nullptr) {
  ui->setupUi(this);
  thread = new LoadTestThread;
  g_pLoadTestObserver = thread;
  LoadStatistics::Create(ui->bucketSizeSpinBox->value());

  connect(ui->g711RadioButton, &QRadioButton::toggled, this, &LoadTestWidget::SetCodec);
  connect(ui->g729RadioButton, &QRadioButton::toggled, this, &LoadTestWidget::SetCodec);
  connect(ui->loadTestButton, &QPushButton::clicked, this, &LoadTestWidget::RunLoadTest);
  connect(thread, &LoadTestThread::LoadResultsReady, this, &LoadTestWidget::SetLoadResults);
  connect(ui->bucketSizeSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &LoadTestWidget::SetBucketSize);
  connect(thread, &LoadTestThread::ErrorFound, this, &LoadTestWidget::ShowError);
  connect(thread, &QThread::finished, this, &LoadTestWidget::FinishLoadTest);
  connect(thread, &LoadTestThread::CsvWriteFailed, this, &LoadTestWidget::ShowCsvWriteFailure);

  running = false;
  CreateHistogramBuckets();
  connect(ui->logCheckBox, &QCheckBox::toggled, this, &LoadTestWidget::SetLogFilePath);

  ResultLog::Create(false, false, kLiveScreenVersion);
  // The window program has no console to draw on; the CSV file stays.
  ResultLog::Instance()->SetConsoleEnabled(false);
}

LoadTestWidget::~LoadTestWidget() {
  thread->StopRun();
  if (ui->logCheckBox->isChecked()) ResultLog::Instance()->CloseCsvFile();
  // No load test runs now; a later one must not reach a deleted observer.
  if (g_pLoadTestObserver == thread) g_pLoadTestObserver = nullptr;
  delete thread;
  delete ui;
}

void LoadTestWidget::SetAddress(const AddrInfo& address, const bool& isIPv6) {
  thread->SetAddress(address);
  thread->SetIPv6(isIPv6);
}

void LoadTestWidget::RunLoadTest() {
  // The button is disabled meanwhile; a new start waits for the run's end.
  if (stopping) return;
  if (!running) {
    ui->loadTestButton->setText(tr("Stop Load Test"));
    ui->g711RadioButton->setEnabled(false);
    ui->g729RadioButton->setEnabled(false);
    running = true;
    LoadStatistics::Instance()->Reset();
    if (errorEndsAtStart) {
      errorText.clear();
      errorEndsAtStart = false;
      ShowStatus();
    }
    if (ui->logCheckBox->isChecked()) OpenLogFile();
    thread->StartRun();
    emit LoadTestStarted(running);
  } else {
    // The stream takes the echoes still on its path and makes its last
    // summary, up to a second on a slow path: the window does not wait for
    // it. The run's end brings the controls back.
    stopping = true;
    ui->loadTestButton->setText(tr("Stopping Load Test..."));
    ui->loadTestButton->setEnabled(false);
    thread->RequestStop();
  }
}

void LoadTestWidget::EndRun() {
  ui->loadTestButton->setText(tr("Start Load Test"));
  ui->loadTestButton->setEnabled(true);
  ui->g711RadioButton->setEnabled(true);
  ui->g729RadioButton->setEnabled(true);
  // The thread has told that it finished: this joins it at once.
  thread->StopRun();
  running = false;
  stopping = false;
  if (ui->logCheckBox->isChecked()) ResultLog::Instance()->CloseCsvFile();
}

void LoadTestWidget::FinishLoadTest() {
  // The worker's signals come in order: its last summary has been shown,
  // and its CSV line was written before the run returned.
  if (!running) return;
  EndRun();
  emit LoadTestStarted(running);
}

void LoadTestWidget::OpenLogFile() {
  const std::string problem = ResultLog::Instance()->OpenCsvFile(logFilePath.toStdString());
  if (problem.empty()) return;
  StopLogging(tr("Error - Could not open CSV file %1").arg(QString::fromStdString(problem)));
}

void LoadTestWidget::ShowCsvWriteFailure(QString problem) {
  StopLogging(tr("Error - Could not write CSV file %1").arg(problem));
}

void LoadTestWidget::StopLogging(const QString& message) {
  ShowError(message);
  errorEndsAtStart = true;
  // Unchecking switches CSV writing off and closes the file.
  ui->logCheckBox->setChecked(false);
  // The caption must not claim a file is being written.
  ui->logCheckBox->setText(tr("Log performance results to file"));
  ui->logCheckBox->setToolTip(QString());
}

void LoadTestWidget::SetSaveFileQuestion(SaveFileQuestion question) {
  g_saveFileQuestion = question;
}

void LoadTestWidget::SetCodec() { thread->SetG729(!ui->g711RadioButton->isChecked()); }

void LoadTestWidget::SetLogFilePath() {
  ResultLog* log = ResultLog::Instance();
  if (!ui->logCheckBox->isChecked()) {
    log->SetCsvEnabled(false);
    log->CloseCsvFile();
    return;
  }
  const SaveFileQuestion ask = g_saveFileQuestion != nullptr ? g_saveFileQuestion : AskWithDialog;
  logFilePath = ask(this, tr("Save CSV File"), QDir::homePath(), tr("CSV Files (*.csv)"));
  if (!logFilePath.isEmpty()) {
    // A long path is shortened in the caption; the tooltip has it whole.
    ui->logCheckBox->setText(tr("Log performance results to file ") + logFilePath);
    ui->logCheckBox->setToolTip(logFilePath);
    log->SetCsvEnabled(true);
  } else {
    ui->logCheckBox->setChecked(false);
    log->SetCsvEnabled(false);
    log->CloseCsvFile();
  }
}

void LoadTestWidget::ShowError(QString qtstrErrorMessage) {
  errorText = qtstrErrorMessage;
  errorEndsAtStart = false;
  ShowStatus();
}

void LoadTestWidget::ShowStatus() {
  QStringList parts;
  if (!errorText.isEmpty()) parts << errorText;
  if (!noEchoNote.isEmpty()) parts << noEchoNote;
  // One line, so that the tab's layout does not jump as notes come and go.
  // The error goes first: shortening the line in its middle then cuts into
  // a long path and leaves the note at the end.
  const QString status = parts.join(QStringLiteral(" | "));
  ui->statusLabel->setText(status);
  ui->statusLabel->setToolTip(status);
}

void LoadTestWidget::SetLoadResults() {
  // One moment's figures: the in-flight count and the windows belong together.
  const LoadStatisticsSnapshot r = LoadStatistics::Instance()->GetSnapshot();
  // A summary without echoes says so: no answer is no sign of a clean path.
  noEchoNote = QString::fromStdString(LoadStatistics::NoEchoNote(r));
  const bool echoes = noEchoNote.isEmpty();
  ShowStatus();

  ui->packetsSentLabel->setText(Integer(r.sentCount));
  // The label the form names "received" sits beside "InFlight".
  ui->packetsReceivedLabel->setText(Integer(r.inFlight));
  ui->lostToVrxLabel->setText(Integer(r.lostTo));
  ui->lostFromVrxLabel->setText(Integer(r.lostFrom));
  // The percentages are of the packets judged so far (none in the first
  // second): towards the gateway of all of them, back from it of those that
  // reached it. A packet whose echo is overdue is judged lost, so a gateway
  // that went away is graded on its losses although no echo comes.
  const bool judged = r.judgedCount > 0;
  const bool judgedReached = r.judgedCount - r.lostTo > 0;
  ui->percentLostToVrxLabel->setText(judged ? Fixed3(r.lossToPercent) : kNoFigure);
  ui->percentLostFromVrxLabel->setText(judgedReached ? Fixed3(r.lossFromPercent) : kNoFigure);
  ui->lostToVrxGradeLabel->setText(judged ? Grade(LoadStatistics::GradeLoss(r.lossToPercent))
                                          : kNoDataGrade);
  ui->lostFromVrxGradeLabel->setText(
      judgedReached ? Grade(LoadStatistics::GradeLoss(r.lossFromPercent)) : kNoDataGrade);

  const StatsWindow& s = r.shortWindow;
  const StatsWindow& l = r.longWindow;
  ui->minDelay1sLabel->setText(Delay(s, s.GetMin()));
  ui->minDelay20sLabel->setText(Delay(l, l.GetMin()));
  ui->averageDelay1sLabel->setText(Delay(s, s.GetAvgDelay()));
  ui->averageDelay20sLabel->setText(Delay(l, l.GetAvgDelay()));
  ui->maxDelay1sLabel->setText(Delay(s, s.GetMax()));
  ui->maxDelay20sLabel->setText(Delay(l, l.GetMax()));
  ui->delayGrade1sLabel->setText(DelayGrade(s, LoadStatistics::GradeDelay(s.GetAvgDelay())));
  ui->delayGrade20sLabel->setText(DelayGrade(l, LoadStatistics::GradeDelay(l.GetAvgDelay())));

  ui->loss1sLabel->setText(Loss(s, Integer(s.GetLost())));
  ui->loss20sLabel->setText(Loss(l, Integer(l.GetLost())));
  ui->percentageLoss1sLabel->setText(Loss(s, General6(s.GetLossPercent())));
  ui->percentageLoss20sLabel->setText(Loss(l, General6(l.GetLossPercent())));
  ui->gradeLoss1sLabel->setText(LossGrade(s, LoadStatistics::GradeLoss(s.GetLossPercent())));
  ui->gradeLoss20sLabel->setText(LossGrade(l, LoadStatistics::GradeLoss(l.GetLossPercent())));

  ui->standardDeviation1sLabel->setText(Deviation(s, s.GetStdDev()));
  ui->standardDeviation20sLabel->setText(Deviation(l, l.GetStdDev()));
  ui->normalizedDeviation1sLabel->setText(Deviation(s, s.GetNormStdDev()));
  ui->normalizedDeviation20sLabel->setText(Deviation(l, l.GetNormStdDev()));
  ui->gradeDeviation1sLabel->setText(
      DelayGrade(s, LoadStatistics::GradeJitter(s.GetNormStdDev())));
  ui->gradeDeviation20sLabel->setText(
      DelayGrade(l, LoadStatistics::GradeJitter(l.GetNormStdDev())));

  // A sample of no echo would draw a dip to 0 ms across all three lines.
  if (echoes && s.HasDelays()) ui->delayLossWidget->AddSample(s.GetMin(), s.GetAvgDelay(), s.GetMax());
  UpdateHistogram();
}

void LoadTestWidget::SetBucketSize(int ibucketSize) {
  LoadStatistics::Instance()->SetBucketWidth(ibucketSize);
  ui->lessThanBucketLabel->setText(QStringLiteral("< ") + Integer(ibucketSize) +
                                   QStringLiteral(" ms"));
  ui->greaterThanBucketLabel->setText(QStringLiteral("> ") + Integer(9 * ibucketSize) +
                                      QStringLiteral(" ms"));
  // The plot's scale is ten buckets.
  ui->delayLossWidget->update();
}

void LoadTestWidget::CreateHistogramBuckets() {
  const int count = LoadStatistics::Instance()->GetBucketCount();
  for (int i = 0; i < count; ++i) {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new HistogramBucketWidget;
    layout->addWidget(bar);
    frame->setLayout(layout);
    buckets.push_back(bar);
    ui->bucketLayout->addWidget(frame);
  }
}

void LoadTestWidget::UpdateHistogram() {
  const LoadStatistics& stats = *LoadStatistics::Instance();
  krlib::KrLockGuard hold(&stats.GetLock());
  for (size_t i = 0; i < buckets.size(); ++i) {
    buckets[i]->SetValue(stats.GetBucket(static_cast<int>(i)));
    buckets[i]->update();
  }
}
