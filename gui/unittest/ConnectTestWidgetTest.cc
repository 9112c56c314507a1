// The connect tab without a real gateway: adding TCP ports, and runs
// against a gateway that never answers, so that they are still going when
// they are aborted, restarted, handed another record or closed.

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include "ConnectTabFixture.h"
#include "SilentGateway.h"
#include "TargetRecord.h"
#include "WidgetProbe.h"
#include "gui/ConnectTestWidget.h"
#include "gui/PortListWidget.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

namespace {

// Bound on waiting for what a run does within a few seconds.
constexpr int kRunMs = 15000;

// Each a loopback address of this program's own.
const char kGatewayA[] = "127.240.1.1";
const char kGatewayB[] = "127.240.1.2";
const char kGatewayC[] = "127.240.1.3";

// Waits (bounded) for `done` without letting the GUI thread handle
// anything, so whatever the worker signals stays queued.
bool WaitHoldingTheQueue(const std::function<bool()>& done) {
  for (int i = 0; i < kRunMs / 10; ++i) {
    if (done()) return true;
    QThread::msleep(10);
  }
  return done();
}

// The status column of a port list.
QStringList Statuses(QWidget* list) { return Column(GridRows(list), 2); }

}  // namespace

class ConnectTestWidgetTest : public QObject, ConnectTabFixture {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(MakeTab()); }
  void cleanup() { tab.reset(); }

  void TheTabObservesTheTests() {
    QVERIFY(g_pTestObserver != nullptr);
    tab.reset();
    // A test after the tab is gone reaches no deleted observer.
    QCOMPARE(g_pTestObserver, nullptr);
  }

  // Results the worker queued before an abort are dropped: the rows read
  // "CANCELLED" and the status "Aborted", whatever the queue still held.
  void AbortDropsWhatTheRunHadQueued() {
    SilentGateway gateway(kGatewayA);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    QSignalSpy started(tab.get(), &ConnectTestWidget::ConnectTestStarted);

    tab->RunConnectTest();
    QCOMPARE(Statuses(tcp), Repeated("TRYING", 39));
    // The contact probe follows the end of the TCP test, whose 39 results
    // now wait in the GUI thread's queue, and so does the first resend's
    // "o.".
    QVERIFY(WaitHoldingTheQueue([&] { return gateway.ContactProbes() > 1; }));
    tab->RunConnectTest();
    QTest::qWait(100);

    QCOMPARE(status->text(), QString("Aborted"));
    QCOMPARE(button->text(), QString("Test Connectivity"));
    QCOMPARE(Statuses(tcp), Repeated("CANCELLED", 39));
    QCOMPARE(Statuses(udp), Repeated("CANCELLED", 5));
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
  }

  // An abort and a new start before the GUI thread gets to what the aborted
  // run queued: none of it reaches the new run, whose first resend is more
  // than a second away.
  void RestartAtOnceAfterAnAbort() {
    SilentGateway gateway(kGatewayC);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    tab->RunConnectTest();
    QVERIFY(WaitHoldingTheQueue([&] { return gateway.ContactProbes() > 1; }));
    tab->RunConnectTest();
    tab->RunConnectTest();
    QTest::qWait(100);
    QCOMPARE(status->text(), QString("Testing..."));
    QCOMPARE(button->text(), QString("Abort Testing"));
    QCOMPARE(Statuses(udp), Repeated("TRYING", 5));
    tab->RunConnectTest();
  }

  // An abort while the run waits for the contact port: the answered TCP rows
  // keep their results, the worker has ended when the click returns, and a
  // restart begins a new run in the same rows.
  void AbortWhileWaitingThenRestart() {
    SilentGateway gateway(kGatewayB);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    QSignalSpy started(tab.get(), &ConnectTestWidget::ConnectTestStarted);

    for (int run = 0; run < 2; ++run) {
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(button->text(), QString("Abort Testing"));
      QVERIFY(status->text().startsWith("Testing..."));
      QCOMPARE(Statuses(udp), Repeated("TRYING", 5));
      // A resend of the contact probe shows as "o.".
      QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith("o."), kRunMs);
      QCOMPARE(Statuses(tcp), Repeated("CLOSED", 39));

      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(status->text(), QString("Aborted"));
      QCOMPARE(button->text(), QString("Test Connectivity"));
      QCOMPARE(Statuses(tcp), Repeated("CLOSED", 39));
      QCOMPARE(Statuses(udp), Repeated("CANCELLED", 5));
      // Nothing is probed after the click: the worker is over, and it never
      // went on to the SIP, STUN and TFTP tests.
      const size_t probes = gateway.ContactProbes();
      QTest::qWait(1500);
      QCOMPARE(gateway.ContactProbes(), probes);
      QCOMPARE(gateway.OtherProbes(), size_t{0});
      QCOMPARE(status->text(), QString("Aborted"));
    }
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true, false}));
  }

  // The main window may hand over another record while a run goes on; the
  // run keeps the one it started with.
  void RecordHandedOverDuringARunIsForTheNext() {
    SilentGateway first(kGatewayA);
    SilentGateway second(kGatewayC);
    QVERIFY(first.Ok() && second.Ok());
    tab->SetAddress(first.Record());
    QTest::mouseClick(button, Qt::LeftButton);
    for (int i = 0; i < 50 && first.ContactProbes() == 0; ++i) {
      tab->SetAddress(i % 2 ? first.Record() : second.Record());
      QTest::qWait(20);
    }
    tab->SetAddress(second.Record());
    QTRY_VERIFY_WITH_TIMEOUT(first.ContactProbes() > 0, kRunMs);
    QCOMPARE(second.ContactProbes(), size_t{0});
    QTest::mouseClick(button, Qt::LeftButton);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(second.ContactProbes() > 0, kRunMs);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Closing the tab mid-run stops the worker before the tab goes.
  void ClosingTheTabDuringARun() {
    SilentGateway gateway(kGatewayB);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gateway.ContactProbes() > 0, kRunMs);
    tab.reset();
    QCOMPARE(g_pTestObserver, nullptr);
    const size_t probes = gateway.ContactProbes();
    QTest::qWait(1500);
    QCOMPARE(gateway.ContactProbes(), probes);
  }

  // Only decimal ports 1 to 65535 that the table lacks are added, by their
  // number, below every row; the inputs stay as typed. Last: the ports stay
  // in the process-wide table.
  void AddTcpPort_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("added");  // the port text added; empty when refused

    const QString invalid = "Invalid port entered!";
    const QString taken = "Port number must be unique!";
    const QString added = "Port successfully added.";
    QTest::newRow("empty") << "" << "Web" << "You must enter a port number!" << "";
    QTest::newRow("blanks") << "   " << "Web" << "You must enter a port number!" << "";
    QTest::newRow("letters") << "abc" << "Web" << invalid << "";
    QTest::newRow("digits then letters") << "80a" << "Web" << invalid << "";
    QTest::newRow("zero") << "0" << "Web" << invalid << "";
    QTest::newRow("negative") << "-5" << "Web" << invalid << "";
    QTest::newRow("plus sign") << "+8101" << "Web" << invalid << "";
    QTest::newRow("hexadecimal") << "0x1FA5" << "Web" << invalid << "";
    QTest::newRow("above 65535, 4464 cut to 16 bits") << "70000" << "Web" << invalid << "";
    QTest::newRow("far above") << "99999999999999999999" << "Web" << invalid << "";
    QTest::newRow("in the table") << "80" << "Web" << taken << "";
    QTest::newRow("in the table with a leading zero") << "080" << "Web" << taken << "";
    QTest::newRow("new") << "8101" << "Alt Web" << added << "8101";
    QTest::newRow("highest, no description") << "65535" << "" << added << "65535";
    QTest::newRow("lowest") << "1" << "tcpmux" << added << "1";
    QTest::newRow("leading zeros") << "0008102" << "Zeros" << added << "8102";
    QTest::newRow("blanks around") << " 8103 " << "Blanks" << added << "8103";
    QTest::newRow("markup in the description") << "8104" << "<b>bold</b>" << added << "8104";
  }
  void AddTcpPort() {
    QFETCH(QString, typed);
    QFETCH(QString, description);
    QFETCH(QString, message);
    QFETCH(QString, added);
    PortTable& table = *PortTable::Instance();
    const int countBefore = table.TcpPortCount();
    const QStringList rowsBefore = GridRows(tcp);
    auto* portEdit = tab->findChild<QLineEdit*>("portLineEdit");
    auto* descriptionEdit = tab->findChild<QLineEdit*>("portDescriptionLineEdit");
    portEdit->setText(typed);
    descriptionEdit->setText(description);

    QTest::mouseClick(tab->findChild<QPushButton*>("addPortPushButton"), Qt::LeftButton);
    QCOMPARE(status->text(), message);
    QCOMPARE(portEdit->text(), typed);
    QCOMPARE(descriptionEdit->text(), description);
    if (added.isEmpty()) {
      QCOMPARE(table.TcpPortCount(), countBefore);
      QCOMPARE(GridRows(tcp), rowsBefore);
      return;
    }
    QCOMPARE(table.TcpPortCount(), countBefore + 1);
    QCOMPARE(QString::fromStdString(table.TcpDescription(added.toStdString())), description);
    QCOMPARE(GridRows(tcp), rowsBefore + QStringList{description + '|' + added + '|'});
    // The description is shown as typed, never read as markup.
    const QList<QLabel*> labels = tcp->findChildren<QLabel*>();
    QLabel* typeCell = labels.at(labels.size() - 2);  // made port, type, status
    QCOMPARE(typeCell->text(), description);
    QCOMPARE(typeCell->textFormat(), Qt::PlainText);
  }

  // A port added by this tab is in the table: typed again with a leading
  // zero it is refused too.
  void AddedPortIsTakenByNumber() {
    auto* portEdit = tab->findChild<QLineEdit*>("portLineEdit");
    auto* add = tab->findChild<QPushButton*>("addPortPushButton");
    portEdit->setText("8111");
    tab->findChild<QLineEdit*>("portDescriptionLineEdit")->setText("Taken");
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(status->text(), QString("Port successfully added."));
    portEdit->setText("08111");
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(status->text(), QString("Port number must be unique!"));
  }

  // A port added under a description the list shows takes that row, as it
  // takes the description's place in the table; the port it took over is
  // probed no more and may come back under another description, in a row
  // of its own below the others.
  void PortAddedUnderAListedDescriptionTakesItsRow() {
    auto* portEdit = tab->findChild<QLineEdit*>("portLineEdit");
    auto* descriptionEdit = tab->findChild<QLineEdit*>("portDescriptionLineEdit");
    auto* add = tab->findChild<QPushButton*>("addPortPushButton");
    const QStringList rows = GridRows(tcp);
    const char* const added[][2] = {
        {"8121", "Shared"}, {"8122", "Shared"}, {"8124", "Other"}, {"8121", "Again"}};
    for (const auto& port : added) {
      portEdit->setText(port[0]);
      descriptionEdit->setText(port[1]);
      QTest::mouseClick(add, Qt::LeftButton);
      QCOMPARE(status->text(), QString("Port successfully added."));
    }
    QCOMPARE(GridRows(tcp), rows + QStringList({"Shared|8122|", "Other|8124|", "Again|8121|"}));
  }

  // Ports added while a run goes on, after its TCP test took the table's
  // ports: the row a port took over shows it without a result, whatever
  // the run says of the port it replaced, and neither that row nor a new
  // one waits for a result. The next run probes both. Last: "https" keeps
  // 8443 in the process-wide table.
  void PortsAddedDuringARun() {
    SilentGateway gateway(kGatewayA);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    const auto rowsOf = [this](const QString& description) {
      QStringList found;
      for (const QString& row : GridRows(tcp)) {
        if (row.section('|', 0, 0) == description) found.append(row);
      }
      return found;
    };

    tab->RunConnectTest();
    // The TCP test is over, its results wait in the GUI thread's queue.
    QVERIFY(WaitHoldingTheQueue([&] { return gateway.ContactProbes() > 0; }));
    QVERIFY(AddsPort("8443", "https"));
    QVERIFY(AddsPort("8131", "During"));
    QTest::qWait(100);
    tab->RunConnectTest();
    QCOMPARE(status->text(), QString("Aborted"));
    QCOMPARE(rowsOf("https"), QStringList("https|8443|"));
    QCOMPARE(GridRows(tcp).last(), QString("During|8131|"));
    QCOMPARE(Statuses(tcp).count("CLOSED"), Statuses(tcp).size() - 2);

    const size_t probes = gateway.ContactProbes();
    tab->RunConnectTest();
    QTRY_VERIFY_WITH_TIMEOUT(gateway.ContactProbes() > probes, kRunMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf("https"), QStringList("https|8443|CLOSED"), kRunMs);
    QCOMPARE(GridRows(tcp).last(), QString("During|8131|CLOSED"));
    tab->RunConnectTest();
  }

  // A run probes the ports the list showed at the click: a port added right
  // after it, however soon the worker gets going, waits for the next run
  // and reads no result of this one.
  void PortAddedRightAfterTheClickWaitsForTheNextRun() {
    SilentGateway gateway(kGatewayA);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record());
    // Each try is a race the worker may win; a few of them lose it surely.
    constexpr int kTries = 5;
    for (int i = 0; i < kTries; ++i) {
      const QString port = QString::number(8140 + i);
      const QString description = QStringLiteral("Right after %1").arg(i);
      const size_t probes = gateway.ContactProbes();
      tab->RunConnectTest();
      QVERIFY(AddsPort(port, description));
      // The contact probe comes after the TCP test's last result.
      QTRY_VERIFY_WITH_TIMEOUT(gateway.ContactProbes() > probes, kRunMs);
      QTest::qWait(50);
      QCOMPARE(GridRows(tcp).last(), description + "|" + port + "|");
      QCOMPARE(Statuses(tcp).count("CLOSED"), Statuses(tcp).size() - 1);
      tab->RunConnectTest();
      QCOMPARE(status->text(), QString("Aborted"));
    }
  }

 private:
  // Types a port and its description and adds them as the button does;
  // whether the tab took them.
  bool AddsPort(const QString& port, const QString& description) {
    tab->findChild<QLineEdit*>("portLineEdit")->setText(port);
    tab->findChild<QLineEdit*>("portDescriptionLineEdit")->setText(description);
    tab->AddTcpPort();
    return status->text() == "Port successfully added.";
  }
};

QTEST_MAIN(ConnectTestWidgetTest)
#include "ConnectTestWidgetTest.moc"
