#ifndef CVN_GUI_LOADTESTWIDGET_H
#define CVN_GUI_LOADTESTWIDGET_H

#include <vector>

#include <QString>
#include <QWidget>

#include "net/AddrInfo.h"

class HistogramBucketWidget;
class LoadTestThread;
class Ui_LoadTestWidget;

// The "Load Test" tab: the codec choice, start and stop of the load test
// against the gateway record the main window chose, the CSV file choice,
// and after every 2-second summary the statistics labels with their grades,
// one delay-plot sample and the ten histogram bars.
//
// It creates the process-wide load statistics and result log, and owns the
// worker thread, which is the process-wide load-test observer. GUI thread
// only. The tab is idle, running or stopping: a click starts a run, or asks
// it to stop and leaves the button disabled while the stream takes its last
// echoes and makes its last summary; the tab is idle again once the run has
// ended, stopped or by itself (an error, or its day is over; the error text
// stays in the status line).
class LoadTestWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LoadTestWidget(QWidget* parent = nullptr);
  // Stops a run and waits for the worker (its last echoes and summary, a
  // second at most) before the CSV file is closed, so that the last
  // summary's line is kept.
  ~LoadTestWidget() override;

  // The gateway record and whether it is IPv6; used from the next start.
  void SetAddress(const AddrInfo& address, const bool& isIPv6);

  // Asks where the CSV file goes; empty when the user cancelled.
  using SaveFileQuestion = QString (*)(QWidget* parent, const QString& caption,
                                       const QString& folder, const QString& filter);
  // Puts a stand-in for Qt's save dialog in place (tests that run under
  // ThreadSanitizer: it cannot follow the dialog's helper thread); null
  // restores the dialog.
  static void SetSaveFileQuestion(SaveFileQuestion question);

 signals:
  // True at a start; false once the run has ended, not at the stop click:
  // the stream still runs while it stops.
  void LoadTestStarted(bool bIsTestStarting);

 public slots:
  void SetBucketSize(int ibucketSize);
  void SetLoadResults();
  void RunLoadTest();
  void SetCodec();
  void SetLogFilePath();
  void ShowError(QString qtstrErrorMessage);

 private slots:
  // The worker thread ended, stopped or by itself: its last summary has been
  // shown and written, so the CSV file is closed and the controls come back.
  void FinishLoadTest();
  // The CSV file took no more lines: said as for a file that cannot be
  // opened; the run goes on.
  void ShowCsvWriteFailure(QString problem);

 private:
  void CreateHistogramBuckets();
  void UpdateHistogram();
  // Opens the chosen CSV file for a start; a file that cannot be opened is
  // said in the status line and logging is switched off.
  void OpenLogFile();
  // Says `message` in the status line until the next start, switches
  // logging off and puts the box's caption back to its plain text.
  void StopLogging(const QString& message);
  // The status line: the last error, then the last summary's note that the
  // gateway did not answer; the tooltip has the line whole, for when the
  // label must shorten it.
  void ShowStatus();
  // Button, codec choice, state and CSV file back to idle.
  void EndRun();

  Ui_LoadTestWidget* ui;
  LoadTestThread* thread;
  bool running = false;
  // From a stop click until the run has ended.
  bool stopping = false;
  // The bars of the histogram strip, bucket 0 to 9; the form's widgets own them.
  std::vector<HistogramBucketWidget*> buckets;
  // What the save dialog last answered; empty when it was cancelled.
  QString logFilePath;
  // The status line's last error; a note that comes and goes leaves it.
  QString errorText;
  // Whether that error is about the CSV file of the start that gave it,
  // which the next start opens anew or not at all: the next start takes it
  // away. A run's error stays until another error comes.
  bool errorEndsAtStart = false;
  // The last summary's note that no echo came; empty while echoes come.
  QString noEchoNote;
};

#endif  // CVN_GUI_LOADTESTWIDGET_H
