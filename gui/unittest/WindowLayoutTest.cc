// How the window lays out what runs put into it, whatever the font: the UDP
// list shows every column however its rows are filled, no cell's text runs
// into the next column, the block-size grid shows its three rows, the window
// asks for no more than the 800 pixels of height it opens with, and a long
// CSV path shortens the load tab's caption and status line instead of
// widening the window. At the window's smallest size the delay plot and the
// histogram bars still read; at any size the port lists keep their widths
// as the RTP rows come, a long connection type moves no other column, and
// the form's stray line shows nowhere.

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "WidgetProbe.h"
#include "gui/ConnectTestWidget.h"
#include "gui/CvnWindow.h"
#include "gui/ElidedCheckBox.h"
#include "gui/ElidedLabel.h"
#include "gui/LoadTestWidget.h"
#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"
#include "nettest/TftpBlockSizeTest.h"

namespace {

// The rows the UDP range test adds, with the longest descriptions of all.
const char* const kRtpRows[][2] = {
    {"24000", "Audio RTP (start)"},          {"24998", "Audio RTP (end)"},
    {"26000", "Video RTP (start)"},          {"26998", "Video RTP (end)"},
    {"28000", "Call Recording RTP (start)"}, {"28998", "Call Recording RTP (end)"}};

// Bound on the layouts taking in a change: they do it in passes of the
// event loop.
constexpr int kSettleMs = 5000;

// Lets the layouts settle.
void Settle() {
  for (int i = 0; i < 3; ++i) QTest::qWait(20);
}

// Why a result table does not show every text of its rows whole, each
// column clear of the next (and, when `inView`, within the area's view);
// empty when it does.
QString Crowded(QWidget* table, QScrollArea* area, bool inView) {
  auto* grid = qobject_cast<QGridLayout*>(table->layout());
  const QRect view = area->viewport()->rect();
  for (int row = 1; row < grid->rowCount(); ++row) {
    int textEnd = -1;  // where the text of the column before ends
    for (int column = 0; column < grid->columnCount(); ++column) {
      QLayoutItem* item = grid->itemAtPosition(row, column);
      auto* cell = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
      if (cell == nullptr) continue;
      const QRect box(cell->mapTo(area->viewport(), QPoint(0, 0)), cell->size());
      const int textWidth = cell->fontMetrics().horizontalAdvance(cell->text());
      const QString where = QString("row %1 column %2 \"%3\"").arg(row).arg(column).arg(cell->text());
      if (inView && !view.contains(box)) return where + " lies outside the view";
      if (cell->contentsRect().width() < textWidth) return where + " is cut";
      if (textEnd >= box.left()) return where + " touches the text before it";
      textEnd = box.left() + cell->contentsRect().left() + textWidth;
    }
  }
  return QString();
}

// The sizes the connect tab is looked at: the narrowest the window can be
// made (it takes no less than that), the size it opens with, and wide.
void AddSizes() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("narrowest") << QSize(0, 800);
  QTest::newRow("opened") << QSize(1000, 800);
  QTest::newRow("wide") << QSize(1600, 1000);
}

// Where each cell of the list's port and status columns, the header's too,
// lies in the area's view.
QList<QPoint> PortAndStatusPlaces(QWidget* list, QScrollArea* area) {
  auto* grid = qobject_cast<QGridLayout*>(list->layout());
  QList<QPoint> places;
  for (int row = 0; row < grid->rowCount(); ++row) {
    for (int column : {1, 2}) {
      QLayoutItem* item = grid->itemAtPosition(row, column);
      if (item != nullptr) places << item->widget()->mapTo(area->viewport(), QPoint(0, 0));
    }
  }
  return places;
}

}  // namespace

class WindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window.reset(new CvnWindow);
    window->show();
    window->resize(1000, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Settle();
  }
  void cleanup() { window.reset(); }

  // The connect tab's lists, the UDP list with its widest rows and words.
  void ResultTablesShowEveryTextWhole() {
    auto* udp = window->findChild<PortListWidget*>("udpPortListWidget");
    auto* tcp = window->findChild<PortListWidget*>("tcpPortListWidget");
    auto* udpArea = window->findChild<QScrollArea*>("udpScrollArea");
    auto* tcpArea = window->findChild<QScrollArea*>("tcpScrollArea");
    QVERIFY(udp && tcp && udpArea && tcpArea);
    QCOMPARE(Crowded(udp, udpArea, true), QString());

    udp->MarkTrying();
    QTRY_COMPARE_WITH_TIMEOUT(Crowded(udp, udpArea, true), QString(), kSettleMs);
    for (const auto& row : kRtpRows) udp->SetPortResult(row[0], row[1], "TIMED OUT");
    udp->FinishTrying(true);  // the rest "CANCELLED"
    QTRY_COMPARE_WITH_TIMEOUT(Crowded(udp, udpArea, true), QString(), kSettleMs);
    QTRY_VERIFY_WITH_TIMEOUT(!udpArea->horizontalScrollBar()->isVisible(), kSettleMs);

    // The TCP list scrolls its 39 rows.
    tcp->MarkTrying();
    tcp->FinishTrying(true);
    QTRY_COMPARE_WITH_TIMEOUT(Crowded(tcp, tcpArea, false), QString(), kSettleMs);
  }

  void BlockSizeGridShowsItsRows() {
    auto* grid = window->findChild<TftpBlockSizeWidget*>("tftpBlockSizeWidget");
    auto* area = window->findChild<QScrollArea*>("tftpScrollArea");
    QVERIFY(grid && area);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < TftpBlockSizeTest::GetColumnCount(); ++column) {
        grid->SetCell(column, row, "88");
      }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!area->verticalScrollBar()->isVisible(), kSettleMs);
    const QRect shown(grid->mapTo(area->viewport(), QPoint(0, 0)), grid->size());
    QVERIFY(area->viewport()->rect().contains(shown));
  }

  // The TCP list would like 24 lines: a wish, not a need.
  void WindowAsksForNoMoreThanItsHeight() {
    QVERIFY2(window->minimumSizeHint().height() <= 800,
             qPrintable(QString::number(window->minimumSizeHint().height())));
    QCOMPARE(window->height(), 800);
  }

  // As small as the window goes, on the load tab: the plot's scale and its
  // three series, and the bars, still read.
  void SmallestWindowKeepsThePlotAndBarsReadable() {
    auto* tabs = window->findChild<QTabWidget*>("tabWidget");
    QVERIFY(tabs);
    tabs->setCurrentIndex(1);
    window->resize(0, 0);  // it takes no less than its minimum
    Settle();
    QCOMPARE(window->size(), window->minimumSize());
    QVERIFY2(window->height() <= 800, qPrintable(QString::number(window->height())));
    QCOMPARE(LowCharts(window.get()), QString());
  }

  // A connection type typed far longer than any the table names, added as
  // "Add TCP Port" adds it (the port table is left alone: the windows of
  // later tests fill their lists from it): the port and status columns,
  // the header's too, stay where they were, the list no wider, and the
  // type reads whole on hover.
  void LongConnectionTypeKeepsTheColumnsInPlace_data() { AddSizes(); }
  void LongConnectionTypeKeepsTheColumnsInPlace() {
    auto* tcp = window->findChild<PortListWidget*>("tcpPortListWidget");
    auto* area = window->findChild<QScrollArea*>("tcpScrollArea");
    QVERIFY(tcp && area);
    ResizeToTheRowsSize();
    const QList<QPoint> before = PortAndStatusPlaces(tcp, area);
    const int width = tcp->width();

    const QString type = QString("A connection type of the user's own ").repeated(5).left(160);
    const int rows = qobject_cast<QGridLayout*>(tcp->layout())->rowCount();
    tcp->AddRow("9999", type, rows - 1);
    auto* cell = qobject_cast<ElidedLabel*>(
        qobject_cast<QGridLayout*>(tcp->layout())->itemAtPosition(rows, 0)->widget());
    QVERIFY(cell);
    // The new row laid out.
    QTRY_VERIFY_WITH_TIMEOUT(cell->isVisible() && cell->y() > 0, kSettleMs);
    Settle();

    QList<QPoint> after = PortAndStatusPlaces(tcp, area);
    QCOMPARE(after.size(), before.size() + 2);
    after = after.mid(0, before.size());
    QCOMPARE(after, before);
    QCOMPARE(tcp->width(), width);  // no further to scroll sideways
    QCOMPARE(ReadText(cell), type);
  }

  // The form's stray line lies on the connect tab outside its layouts: the
  // tab paints just as it does with the line taken away.
  void StrayLineShowsNowhere_data() { AddSizes(); }
  void StrayLineShowsNowhere() {
    auto* tab = window->findChild<ConnectTestWidget*>("connectTestWidget");
    auto* line = window->findChild<QFrame*>("line");
    QVERIFY(tab && line);
    ResizeToTheRowsSize();
    const QImage shown = Render(tab);
    const bool hidden = line->isHidden();
    line->hide();
    const QImage without = Render(tab);
    line->setHidden(hidden);
    QVERIFY(shown == without);
  }

  // A run adds the RTP rows to the UDP list: neither list moves or changes
  // its width.
  void ListsKeepTheirPlacesAsRtpRowsCome_data() { AddSizes(); }
  void ListsKeepTheirPlacesAsRtpRowsCome() {
    auto* udp = window->findChild<PortListWidget*>("udpPortListWidget");
    auto* udpArea = window->findChild<QScrollArea*>("udpScrollArea");
    auto* tcpArea = window->findChild<QScrollArea*>("tcpScrollArea");
    QVERIFY(udp && udpArea && tcpArea);
    ResizeToTheRowsSize();
    const QRect udpBefore = udpArea->geometry();
    const QRect tcpBefore = tcpArea->geometry();

    udp->MarkTrying();
    for (const auto& row : kRtpRows) udp->SetPortResult(row[0], row[1], "OK");
    udp->FinishTrying(false);
    // The last row laid out, then what its list asks of the tab.
    auto* grid = qobject_cast<QGridLayout*>(udp->layout());
    QWidget* last = grid->itemAtPosition(grid->rowCount() - 1, 0)->widget();
    QTRY_VERIFY_WITH_TIMEOUT(last->isVisible() && last->y() > 0, kSettleMs);
    Settle();

    QCOMPARE(udpArea->geometry(), udpBefore);
    QCOMPARE(tcpArea->geometry(), tcpBefore);
  }

  // A path far wider than any screen: the caption shows its start and its
  // end, the tooltip the whole path, and the window keeps its width.
  void LongCsvPathShortensTheCaption() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QString(200, 'p') + ".csv");
    const int minimumWidth = window->minimumSizeHint().width();
    const int width = window->width();
    auto* box = window->findChild<ElidedCheckBox*>("logCheckBox");
    auto* tabs = window->findChild<QTabWidget*>("tabWidget");
    QVERIFY(box && tabs);
    tabs->setCurrentIndex(1);
    {
      const SaveQuestionAnswer answer(path);
      box->setChecked(true);
    }
    Settle();
    const QString caption = "Log performance results to file " + path;
    QCOMPARE(box->text(), caption);
    QCOMPARE(box->toolTip(), path);
    QCOMPARE(window->minimumSizeHint().width(), minimumWidth);
    QCOMPARE(window->width(), width);
    QTRY_VERIFY_WITH_TIMEOUT(box->geometry().right() < box->parentWidget()->width(), kSettleMs);
    const QString shown = box->ShownText();
    QVERIFY2(shown.size() < caption.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.startsWith("Log perf") && shown.endsWith("p.csv"), qPrintable(shown));
    // What the box paints is that shortened caption.
    QCheckBox stock(shown);
    stock.setChecked(box->isChecked());
    QVERIFY(PaintsAs(box, &stock));
  }

  // A CSV file with such a path that cannot be opened: the status line
  // shows the error's start and its end, the tooltip all of it, and the
  // window keeps its width on both tabs.
  void LongCsvErrorShortensTheStatusLine() {
    const QString error = "Error - Could not open CSV file /" + QString(200, 'p') +
                          ".csv: No such file or directory";
    const int minimumWidth = window->minimumSizeHint().width();
    const int width = window->width();
    auto* tab = window->findChild<LoadTestWidget*>("loadTestWidget");
    auto* status = window->findChild<ElidedLabel*>("statusLabel");
    auto* tabs = window->findChild<QTabWidget*>("tabWidget");
    QVERIFY(tab && status && tabs);
    tabs->setCurrentIndex(1);
    tab->ShowError(error);
    Settle();
    QCOMPARE(status->text(), error);
    QCOMPARE(status->toolTip(), error);
    QCOMPARE(window->minimumSizeHint().width(), minimumWidth);
    QCOMPARE(window->width(), width);
    QTRY_VERIFY_WITH_TIMEOUT(status->geometry().right() < status->parentWidget()->width(),
                             kSettleMs);
    const QString shown = status->ShownText();
    QVERIFY2(shown.size() < error.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.startsWith("Error - Could not open CSV file /pp") &&
                 shown.endsWith("pp.csv: No such file or directory"),
             qPrintable(shown));
    QLabel stock(shown);
    stock.setFrameShape(status->frameShape());
    QVERIFY(PaintsAs(status, &stock));

    tabs->setCurrentIndex(0);
    Settle();
    QCOMPARE(window->width(), width);
    QCOMPARE(window->minimumSizeHint().width(), minimumWidth);
  }

 private:
  // The window at the size of the test's row of sizes (AddSizes).
  void ResizeToTheRowsSize() {
    QFETCH(QSize, size);
    window->resize(size);
    Settle();
  }

  std::unique_ptr<CvnWindow> window;
};

QTEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
