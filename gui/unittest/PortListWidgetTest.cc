/*
 * Tests for the port list widget, a grid whose row 0 holds the three column titles and whose later
 * rows show one port each as type, port and status. Each test builds a list, fills it from the
 * port table or from literal ports, drives it with results, trying marks, finishes, clears and
 * refills, and compares the rows read back as "type|port|status" strings. The port table has to
 * exist before any list is filled, so it is created once before all tests. Two tests reach the
 * main window's media address label: one with a window alive, one after it is destroyed.
 */
#include <QGridLayout>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "WidgetProbe.h"
#include "gui/CvnWindow.h"
#include "gui/ElidedLabel.h"
#include "gui/PortListWidget.h"
#include "nettest/PortTable.h"

namespace {

// The cell helpers dereference this result, so they rely on the list's layout being a grid.
QGridLayout* Grid(PortListWidget& list) { return qobject_cast<QGridLayout*>(list.layout()); }

// Each row under the header as "type|port|status".
QStringList Rows(PortListWidget& list) { return GridRows(&list); }

// Row 0 holds the column titles; the data rows start at row 1.
QStringList Header(PortListWidget& list) {
  return {CellText(Grid(list), 0, 0), CellText(Grid(list), 0, 1), CellText(Grid(list), 0, 2)};
}

// The connect tab's UDP list: the UDP ports, then the TFTP ports.
void FillUdp(PortListWidget& list) {
  // Dereferenced without a check, so it relies on initTestCase having created the table.
  const PortTable& table = *PortTable::Instance();
  list.Fill(table.UdpPorts(), PortListWidget::kUdpList);
  list.Append(table.TftpPorts(), PortListWidget::kTftpList);
}

// What a person reads of a cell: its text as shown, or, where it is
// shortened, what a hover over it shows.
QString Read(PortListWidget& list, int row, int column) {
  // An empty grid position gives a null item; "<no cell>" makes the comparison fail instead of
  // crashing.
  QLayoutItem* item = Grid(list)->itemAtPosition(row, column);
  auto* cell = item != nullptr ? qobject_cast<ElidedLabel*>(item->widget()) : nullptr;
  return cell != nullptr ? ReadText(cell) : "<no cell>";
}

}  // namespace

class PortListWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every test, so each later PortTable::Instance() call has a table.
  void initTestCase() { PortTable::Create(); }

  void TcpListShowsTheTableInDescriptionOrder() {
    PortListWidget list;
    QCOMPARE(Header(list), QStringList({"Connection Type", "Port Number", "Status"}));
    QCOMPARE(Rows(list), QStringList());

    const PortTable& table = *PortTable::Instance();
    list.Fill(table.TcpPorts(), PortListWidget::kTcpList);
    QStringList expected;
    for (const std::string& port : table.TcpPorts()) {
      expected.append(QString::fromStdString(table.TcpDescription(port) + '|' + port + '|'));
    }
    // Pins the TCP port count, so any change to the table shows up here as well as in the rows.
    QCOMPARE(expected.size(), 39);
    QCOMPARE(Rows(list), expected);
    QCOMPARE(Rows(list).first(), QString("ACD Auditor|36003|"));
  }

  void UdpListShowsUdpThenTftpPorts() {
    PortListWidget list;
    FillUdp(list);
    QCOMPARE(Rows(list), QStringList({"SIP UDP|5060|", "STUN|32000|", "VRX CVN contact port|20000|",
                                      "TFTP|69|", "TFTP (Alternate)|20001|"}));
  }

  void DescriptionFollowsTheListType_data() {
    QTest::addColumn<bool>("append");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("description");
    QTest::newRow("fill TCP") << false << 0 << "80" << "http";
    QTest::newRow("fill SIP") << false << 1 << "5060" << "SIP UDP";
    QTest::newRow("fill STUN") << false << 2 << "32000" << "STUN";
    QTest::newRow("fill TFTP") << false << 3 << "69" << "TFTP";
    QTest::newRow("fill block size") << false << 4 << "69" << "";
    QTest::newRow("fill UDP") << false << 5 << "20000" << "VRX CVN contact port";
    QTest::newRow("fill UDP unknown") << false << 5 << "1" << "??";
    QTest::newRow("fill TCP unknown") << false << 0 << "81" << "";
    QTest::newRow("fill other type") << false << 9 << "80" << "";
    QTest::newRow("append TCP") << true << 0 << "80" << "";
    QTest::newRow("append TFTP") << true << 3 << "20001" << "TFTP (Alternate)";
    QTest::newRow("append UDP") << true << 5 << "5060" << "SIP UDP";
    QTest::newRow("append block size") << true << 4 << "69" << "";
  }
  void DescriptionFollowsTheListType() {
    QFETCH(bool, append);
    QFETCH(int, type);
    QFETCH(QString, port);
    QFETCH(QString, description);
    PortListWidget list;
    const std::vector<std::string> ports = {port.toStdString()};
    if (append) {
      list.Append(ports, type);
    } else {
      list.Fill(ports, type);
    }
    // No result has been set yet, so the status column stays empty.
    QCOMPARE(Rows(list), QStringList(description + '|' + port + '|'));
  }

  // Two runs on the UDP list: the RTP ports the gateway announces get rows of
  // their own, which the next start blanks and the next results fill in place.
  void UdpRunsAddAndReuseRows() {
    PortListWidget list;
    FillUdp(list);

    // MarkTrying puts TRYING on each described row, and each result then replaces it. The two RTP
    // descriptions match no row, so they get rows of their own at the bottom. FinishTrying(false)
    // turns the TRYING rows that are left into TIMED OUT.
    list.MarkTrying();
    list.SetPortResult("20000", "VRX CVN contact port", "OK");
    list.SetPortResult("30000", "RTP Low", "OK");
    list.SetPortResult("30999", "RTP High", "TIMED OUT");
    list.FinishTrying(false);
    QCOMPARE(Rows(list), QStringList({"SIP UDP|5060|TIMED OUT", "STUN|32000|TIMED OUT",
                                      "VRX CVN contact port|20000|OK", "TFTP|69|TIMED OUT",
                                      "TFTP (Alternate)|20001|TIMED OUT", "RTP Low|30000|OK",
                                      "RTP High|30999|TIMED OUT"}));

    // ClearAddedRows blanks the two RTP rows to "||" but keeps them, and MarkTrying skips them
    // because they have no description.
    list.ClearAddedRows();
    list.MarkTrying();
    QCOMPARE(Rows(list), QStringList({"SIP UDP|5060|TRYING", "STUN|32000|TRYING",
                                      "VRX CVN contact port|20000|TRYING", "TFTP|69|TRYING",
                                      "TFTP (Alternate)|20001|TRYING", "||", "||"}));

    list.SetPortResult("5060", "SIP UDP", "OK");
    // A new RTP Low result takes the first blank row in place, with port 30002.
    list.SetPortResult("30002", "RTP Low", "CLOSED");
    // With abort set, TRYING becomes CANCELLED instead, and the second blank row stays blank.
    list.FinishTrying(true);
    QCOMPARE(Rows(list), QStringList({"SIP UDP|5060|OK", "STUN|32000|CANCELLED",
                                      "VRX CVN contact port|20000|CANCELLED", "TFTP|69|CANCELLED",
                                      "TFTP (Alternate)|20001|CANCELLED", "RTP Low|30002|CLOSED",
                                      "||"}));
  }

  void TcpListIgnoresUnknownDescriptions() {
    PortListWidget list;
    list.Fill({"80", "443"}, PortListWidget::kTcpList);
    // On a TCP list, an unknown description gets no row, unlike the RTP rows of the UDP list.
    // ClearAddedRows then leaves the filled rows and their results as they are.
    list.SetPortResult("8080", "http alt", "OK");
    list.SetPortResult("443", "https", "CLOSED");
    QCOMPARE(Rows(list), QStringList({"http|80|", "https|443|CLOSED"}));
    list.ClearAddedRows();
    QCOMPARE(Rows(list), QStringList({"http|80|", "https|443|CLOSED"}));
  }

  // The result is written where the description matches, and the port it
  // reports replaces the row's port text.
  void ResultLandsInTheFirstRowOfItsDescription() {
    PortListWidget list;
    list.AddRow("80", "web", 0);
    list.AddRow("8080", "web", 1);
    // The match is on the description only: port 8081 overwrites the first "web" row's 80. "Web"
    // matches no row and adds none.
    list.SetPortResult("8081", "web", "OK");
    list.SetPortResult("1", "Web", "OK");  // case matters
    QCOMPARE(Rows(list), QStringList({"web|8081|OK", "web|8080|"}));
  }

  // Ports added to the table, which holds one port per description: the
  // row of a listed description takes the port, its old result gone; any
  // other description, the empty one too, gets a row at the bottom.
  void AddedPortTakesTheRowOfItsDescription() {
    PortListWidget list;
    list.Fill({"80", "443"}, PortListWidget::kTcpList);
    list.SetPortResult("80", "http", "OK");
    list.SetPortResult("443", "https", "CLOSED");
    // The http row takes port 8080 and loses its OK. Ports 9000 and 9001 both have the empty
    // description, so 9001 takes the row 9000 got, leaving one "|9001|" row.
    list.AddPort("8080", "http");
    list.AddPort("9000", QString());
    list.AddPort("9001", QString());
    list.AddPort("8081", "Web");
    QCOMPARE(Rows(list), QStringList({"http|8080|", "https|443|CLOSED", "|9001|", "Web|8081|"}));
  }

  void FinishTryingChangesOnlyTryingRows_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("timedOut");
    QTest::addColumn<QString>("aborted");
    QTest::newRow("trying") << "TRYING" << "TIMED OUT" << "CANCELLED";
    // Only the exact word TRYING is changed. Lowercase "trying", the empty status and each result
    // word stay as set, whichever way the run ends.
    for (const char* kept : {"OK", "CLOSED", "TIMED OUT", "ERROR", "FAILED", "", "trying"}) {
      QTest::newRow(kept) << kept << kept << kept;
    }
  }
  void FinishTryingChangesOnlyTryingRows() {
    QFETCH(QString, status);
    QFETCH(QString, timedOut);
    QFETCH(QString, aborted);
    // A fresh list for each abort value, since FinishTrying rewrites the row it changes.
    for (bool abort : {false, true}) {
      PortListWidget list;
      list.Fill({"80"}, PortListWidget::kTcpList);
      list.SetPortResult("80", "http", status);
      list.FinishTrying(abort);
      QCOMPARE(Rows(list), QStringList("http|80|" + (abort ? aborted : timedOut)));
    }
  }

  // A port added without a description is not marked, but its result is shown.
  void RowWithoutDescriptionIsNotMarked() {
    PortListWidget list;
    list.Fill({"80"}, PortListWidget::kTcpList);
    list.AddRow("9999", QString(), 1);
    // The undescribed row keeps an empty status here, yet a result for it is still written.
    list.MarkTrying();
    QCOMPARE(Rows(list), QStringList({"http|80|TRYING", "|9999|"}));
    list.SetPortResult("9999", QString(), "OK");
    QCOMPARE(Rows(list), QStringList({"http|80|TRYING", "|9999|OK"}));
  }

  void MediaAddressGoesToTheMainWindow_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("rowStatus");
    QTest::addColumn<QString>("media");  // null: the label is not touched
    QTest::newRow("word and address") << "OK Media Address 10.0.0.1:30000" << "OK"
                                      << "Media Address 10.0.0.1:30000";
    QTest::newRow("address only") << "Media Address 10.0.0.1" << "Media Address 10.0.0.1"
                                   << "Media Address 10.0.0.1";
    QTest::newRow("no address") << "OK" << "OK" << QString();
    QTest::newRow("other case") << "OK media address x" << "OK media address x" << QString();
  }
  void MediaAddressGoesToTheMainWindow() {
    QFETCH(QString, status);
    QFETCH(QString, rowStatus);
    QFETCH(QString, media);
    CvnWindow window;
    auto* mediaLabel = window.findChild<QLabel*>("mediaAddress");
    QVERIFY(mediaLabel);
    // Hidden and set to "before", so any write to the label or show of it is detectable.
    mediaLabel->hide();
    mediaLabel->setText("before");

    PortListWidget list;
    FillUdp(list);
    // When the status holds "Media Address", the row keeps the text before it, and the label gets
    // the text from that phrase on and is shown. With nothing before the phrase, the row keeps the
    // whole text. Lowercase "media address" is left alone.
    list.SetPortResult("20000", "VRX CVN contact port", status);
    QCOMPARE(Rows(list).at(2), "VRX CVN contact port|20000|" + rowStatus);
    QCOMPARE(mediaLabel->text(), media.isNull() ? QString("before") : media);
    QCOMPARE(mediaLabel->isVisibleTo(&window), !media.isNull());
  }

  void MediaAddressWithoutMainWindowStillTrimsTheStatus() {
    { CvnWindow gone; }
    QCOMPARE(g_pMainWindow, static_cast<CvnWindow*>(nullptr));
    PortListWidget list;
    list.Fill({"80"}, PortListWidget::kTcpList);
    list.SetPortResult("80", "http", "OK Media Address 1.2.3.4");
    QCOMPARE(Rows(list), QStringList("http|80|OK"));
  }

  // Descriptions and ports come from the user and from the gateway: shown as
  // written, never as markup.
  void CellsArePlainText() {
    PortListWidget list;
    FillUdp(list);
    list.SetPortResult("<i>1</i>", "<b>RTP</b>", "<font color=red>OK</font>");
    QCOMPARE(Rows(list).last(), QString("<b>RTP</b>|<i>1</i>|<font color=red>OK</font>"));
    const QList<QLabel*> labels = list.findChildren<QLabel*>();
    // Three header labels plus three per row: five UDP rows and the one added for "<b>RTP</b>".
    QCOMPARE(labels.size(), 3 + 3 * 6);
    for (QLabel* label : labels) {
      // Only the data rows take text from outside; the header row is skipped.
      if (Grid(list)->indexOf(label) >= 0 && PlaceOf(Grid(list), label).row > 0) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
      }
    }
  }

  // A refused media address, as the gateway named it, with the reason:
  // the list keeps the width it has with a short address and a status word,
  // and both texts are read whole, in the row or on hover.
  void LongTextsKeepTheListsWidth_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::newRow("150 characters")
        << QString("media-gateway-").repeated(11).left(150) << "REFUSED: not an IP address";
    QTest::newRow("38-character host name")
        << "media-gw-01.voice.example-provider.net" << "REFUSED: not an IP address";
    QTest::newRow("IPv6") << "2001:db8:85a3:8d3:1319:8a2e:370:7348"
                          << "REFUSED: this machine's own address";
    QTest::newRow("short") << "224.0.0.1" << "REFUSED: multicast";
  }
  void LongTextsKeepTheListsWidth() {
    QFETCH(QString, address);
    QFETCH(QString, status);
    PortListWidget plain;
    FillUdp(plain);
    // The reference list carries a short address and a status word, so its width is the one a long
    // text must not exceed.
    plain.SetPortResult("10.1.1.1", "IS Media Address", "CANCELLED");
    PortListWidget list;
    FillUdp(list);
    list.SetPortResult(address, "IS Media Address", status);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QCOMPARE(Rows(list).last(), "IS Media Address|" + address + '|' + status);
    // Equal widths mean long texts are shortened in their cells; Read then checks that the hover
    // shows them whole.
    QCOMPARE(list.sizeHint().width(), plain.sizeHint().width());
    QCOMPARE(list.minimumSizeHint().width(), plain.minimumSizeHint().width());
    // Row 6 is the added row: the header is row 0 and the five UDP rows are rows 1 to 5.
    QCOMPARE(Read(list, 6, 0), QString("IS Media Address"));
    QCOMPARE(Read(list, 6, 1), address);
    QCOMPARE(Read(list, 6, 2), status);
  }

  void RefillReplacesTheRows() {
    PortListWidget list;
    FillUdp(list);
    list.SetPortResult("30000", "RTP Low", "OK");
    // Fill drops every row, the added RTP row too, leaving three header labels and three for the
    // one row.
    list.Fill({"443"}, PortListWidget::kTcpList);
    QCOMPARE(Rows(list), QStringList("https|443|"));
    QCOMPARE(list.findChildren<QLabel*>().size(), 3 + 3);
    // The list is a TCP list now, so the unknown RTP description adds no row.
    list.SetPortResult("30000", "RTP Low", "OK");  // a TCP list now
    QCOMPARE(Rows(list), QStringList("https|443|"));
  }
};

QTEST_MAIN(PortListWidgetTest)
#include "PortListWidgetTest.moc"
