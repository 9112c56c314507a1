// The connect tab against the gateway emulator: a whole run fills both port
// lists and the block-size grid, a second run fills the same rows again, and
// runs aborted in the TCP test and in the block-size test leave the
// gateway alone and let a new run start, and ports added under a connection
// type the list shows already are probed and shown in that type's row.

#include <algorithm>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "ConnectTabFixture.h"
#include "GatewayForTab.h"
#include "TargetRecord.h"
#include "WidgetProbe.h"
#include "gui/ConnectTestWidget.h"
#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"
#include "nettest/PortTable.h"

namespace {

// Bound on waiting for a whole run against a gateway that answers.
constexpr int kRunMs = 60000;

// The emulator's file is 40000 bytes: blocks of a transfer at `size`.
QString Blocks(int size) { return QString::number((40000 + size) / size); }

// A port the user adds, which the gateway does not serve.
const char kAddedPort[] = "8123";

// The rows of a port list with every status `status`, but for the ports of
// `except` (port, status).
QStringList WithStatus(const QStringList& rows, const QString& status,
                       QMap<QString, QString> except = {}) {
  QStringList shown;
  for (const QString& row : rows) {
    const QString port = row.section('|', 1, 1);
    shown.append(row.section('|', 0, 1) + '|' + except.value(port, status));
  }
  return shown;
}

QStringList UdpRows(const QString& status) {
  const PortTable& table = *PortTable::Instance();
  QStringList rows;
  for (const std::string& port : table.UdpPorts()) {
    rows.append(QString::fromStdString(table.UdpDescription(port) + '|' + port + '|') + status);
  }
  for (const std::string& port : table.TftpPorts()) {
    rows.append(QString::fromStdString(table.TftpDescription(port) + '|' + port + '|') + status);
  }
  return rows;
}

// The rows the UDP range test adds for the emulator's default ranges.
const QStringList kRtpRows = {
    "Audio RTP (start)|24000|OK",          "Audio RTP (end)|24998|OK",
    "Video RTP (start)|26000|OK",          "Video RTP (end)|26998|OK",
    "Call Recording RTP (start)|28000|OK", "Call Recording RTP (end)|28998|OK"};

// The grid's rows with the timing columns (duration, rate) left out.
QStringList GridWithoutTimes(QWidget* grid) {
  QStringList rows;
  for (const QString& row : GridRows(grid)) {
    QStringList cells = row.split('|');
    if (cells.size() == 8) cells[3] = cells[4] = "*";
    rows.append(cells.join('|'));
  }
  return rows;
}

}  // namespace

class ConnectTestWidgetE2ETest : public QObject, ConnectTabFixture {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(MakeTab()); }
  void cleanup() { tab.reset(); }

  void WholeRunsAgainstAGateway() {
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig());
    // A port of the user's that the gateway does not serve.
    tab->findChild<QLineEdit*>("portLineEdit")->setText(kAddedPort);
    tab->findChild<QLineEdit*>("portDescriptionLineEdit")->setText("Added");
    QTest::mouseClick(tab->findChild<QPushButton*>("addPortPushButton"), Qt::LeftButton);
    QCOMPARE(status->text(), QString("Port successfully added."));
    const QStringList tcpRows = WithStatus(GridRows(tcp), "OK", {{kAddedPort, "CLOSED"}});
    QVERIFY(tcpRows.contains(QString("Added|") + kAddedPort + "|CLOSED"));

    tab->SetAddress(TargetRecord(gateway.Address()));
    QSignalSpy started(tab.get(), &ConnectTestWidget::ConnectTestStarted);
    const QStringList gridRows = {"1024|1024|" + Blocks(1024) + "|*|*|||OK",
                                  "2048|2048|" + Blocks(2048) + "|*|*|||OK",
                                  "4096|4096|" + Blocks(4096) + "|*|*|||OK"};

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), kRunMs);
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
    QCOMPARE(button->text(), QString("Test Connectivity"));
    QCOMPARE(GridRows(tcp), tcpRows);
    QCOMPARE(GridRows(udp), UdpRows("OK") + kRtpRows);
    QCOMPARE(GridWithoutTimes(grid), gridRows);

    // The next start blanks the rows the run added and empties the grid;
    // the run fills the same rows again.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(GridRows(udp).mid(5), Repeated("||", 6));
    QCOMPARE(Column(GridRows(udp).mid(0, 5), 2), Repeated("TRYING", 5));
    QCOMPARE(Column(GridRows(tcp), 2), Repeated("TRYING", tcpRows.size()));
    QCOMPARE(GridRows(grid), Repeated("|||||||", 3));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), kRunMs);
    QCOMPARE(GridRows(tcp), tcpRows);
    QCOMPARE(GridRows(udp), UdpRows("OK") + kRtpRows);
    QCOMPARE(GridWithoutTimes(grid), gridRows);
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true, false}));
  }

  // An abort while a TCP port is still silent: the ports that answered
  // keep their results, the rest are cancelled, the gateway hears nothing
  // of the later tests, and a new run against another gateway goes through.
  void AbortInTheTcpTestThenRunElsewhere() {
    e2e::GatewayEmulator filtering;
    CVN_QT_START_EMULATOR(filtering, e2e::EmulatorConfig().Set("tcp.filtered", std::vector<int>{80}));
    e2e::GatewayEmulator healthy;
    CVN_QT_START_EMULATOR(healthy, e2e::EmulatorConfig());
    tab->SetAddress(TargetRecord(filtering.Address()));
    const QStringList rows = GridRows(tcp);
    QSignalSpy started(tab.get(), &ConnectTestWidget::ConnectTestStarted);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Column(GridRows(tcp), 2).count("TRYING"), 1, kRunMs);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(status->text(), QString("Aborted"));
    QCOMPARE(GridRows(tcp), WithStatus(rows, "OK", {{"80", "CANCELLED"}, {kAddedPort, "CLOSED"}}));
    QCOMPARE(GridRows(udp), UdpRows("CANCELLED"));
    QTest::qWait(1500);
    for (const char* service : {"contact", "sip", "stun", "tftp"}) {
      QVERIFY2(filtering.Packets(service).empty(), service);
    }
    QCOMPARE(status->text(), QString("Aborted"));

    tab->SetAddress(TargetRecord(healthy.Address()));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), kRunMs);
    QCOMPARE(GridRows(tcp), WithStatus(rows, "OK", {{kAddedPort, "CLOSED"}}));
    QCOMPARE(GridRows(udp), UdpRows("OK") + kRtpRows);
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true, false}));
  }

  // An abort while the block-size test waits for a block that never
  // comes: the click does not wait for the client's wait to run out, the
  // client gives the transfer up and tells the server, and no further block
  // size is asked for.
  void AbortInTheBlockSizeTest() {
    e2e::GatewayEmulator stalling;
    CVN_QT_START_EMULATOR(stalling, e2e::EmulatorConfig().Set("tftp.stop_after_block", 3));
    tab->SetAddress(TargetRecord(stalling.Address()));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(GridRows(grid).value(0).section('|', 2, 2), QString("3"), kRunMs);
    QCOMPARE(status->text(),
             QString("Testing TFTP performance at various transfer block sizes..."));
    // Three waits have run out (1000, 1500 and 2000 ms): the client is in its
    // fourth, of 2500 ms, which would hold the click for seconds.
    QTRY_COMPARE_WITH_TIMEOUT(GridRows(grid).value(0).section('|', 5, 5), QString("3"), kRunMs);
    QElapsedTimer click;
    click.start();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY2(click.elapsed() < 1000, qPrintable(QString::number(click.elapsed())));
    QCOMPARE(status->text(), QString("Aborted"));
    QTest::qWait(500);
    // What the stopped transfer said last is not shown.
    QCOMPARE(GridRows(grid).value(0).section('|', 7, 7), QString());
    int requests = 0;
    bool told = false;
    for (const e2e::PacketRecord& r : stalling.Packets("tftp")) {
      if (r.event != "datagram" || r.bytes.size() < 2) continue;
      if (r.bytes[1] == 1 && r.localPort == 69) ++requests;  // the block-size test's
      told = told || r.bytes[1] == 5;
    }
    QVERIFY(told);
    QCOMPARE(requests, 2);  // the TFTP test's, then the 1024 transfer's
    QCOMPARE(GridRows(udp), UdpRows("OK") + kRtpRows);
  }

  // Ports added under a connection type the list shows already, one of the
  // table's ("http") and one of the user's twice ("Web"): each takes the
  // row of its type, which shows that port's own result; the ports taken
  // over are not probed, and no row is left waiting. Last: "http" stays
  // 8080 in the process-wide table.
  void PortsAddedUnderAListedType() {
    // The gateway serves the listed ports but the added one, and the ports
    // added here but 8080, so that every served port a run probes shows in
    // its log.
    std::vector<int> served;
    for (const std::string& port : PortTable::Instance()->TcpPorts()) {
      if (port != kAddedPort) served.push_back(std::stoi(port));
    }
    served.insert(served.end(), {8081, 8082});
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig().Set("tcp.open", served));
    tab->SetAddress(TargetRecord(gateway.Address()));
    QStringList expected = WithStatus(GridRows(tcp), "OK", {{kAddedPort, "CLOSED"}});
    const int http = expected.indexOf("http|80|OK");
    QVERIFY(http >= 0);
    expected[http] = "http|8080|CLOSED";
    expected.append("Web|8082|OK");

    const char* const added[][2] = {{"8080", "http"}, {"8081", "Web"}, {"8082", "Web"}};
    for (const auto& port : added) {
      tab->findChild<QLineEdit*>("portLineEdit")->setText(port[0]);
      tab->findChild<QLineEdit*>("portDescriptionLineEdit")->setText(port[1]);
      QTest::mouseClick(tab->findChild<QPushButton*>("addPortPushButton"), Qt::LeftButton);
      QCOMPARE(status->text(), QString("Port successfully added."));
    }
    QCOMPARE(GridRows(tcp), WithStatus(expected, ""));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(Column(GridRows(tcp), 2), Repeated("TRYING", expected.size()));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), kRunMs);
    QCOMPARE(GridRows(tcp), expected);
    QCOMPARE(GridRows(udp), UdpRows("OK") + kRtpRows);

    // Each served port of the list was connected to once, and no other.
    const auto accepted = [&gateway] {
      QList<int> ports;
      for (const e2e::PacketRecord& r : gateway.Packets("tcp")) {
        if (r.event == "accept") ports.append(r.localPort);
      }
      std::sort(ports.begin(), ports.end());
      return ports;
    };
    QList<int> listed;
    for (int port : served) {
      if (port != 80 && port != 8081) listed.append(port);
    }
    std::sort(listed.begin(), listed.end());
    QTRY_COMPARE_WITH_TIMEOUT(accepted(), listed, kRunMs);
  }

};

QTEST_MAIN(ConnectTestWidgetE2ETest)
#include "ConnectTestWidgetE2ETest.moc"
