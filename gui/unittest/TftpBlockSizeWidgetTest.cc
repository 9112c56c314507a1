/*
 * Tests the block-size grid through the cell texts that WidgetProbe reads. AllCells flattens the
 * whole grid row by row, header included, so each expected list is kTitles followed by EmptyRows.
 * Result row r sits at grid row r + 1, so SetCell(column, r) lands at index (r + 1) * kColumns +
 * column. Each case builds its own widget, and no result cells exist until CreateRows runs.
 */
#include <QGridLayout>
#include <QtTest>

#include "WidgetProbe.h"
#include "gui/TftpBlockSizeWidget.h"

namespace {

const QStringList kTitles = {"Block Size", "Replied Size", "Block Count", "Duration",
                             "Kbyte/s",    "Timeouts",     "Messages",    "Status"};
constexpr int kColumns = 8;
constexpr int kResultRows = 3;

QGridLayout* Grid(TftpBlockSizeWidget& widget) {
  return qobject_cast<QGridLayout*>(widget.layout());
}

// Every cell of the grid, row by row, header included.
QStringList AllCells(TftpBlockSizeWidget& widget) {
  QStringList cells;
  QGridLayout* grid = Grid(widget);
  for (int row = 0; row < grid->rowCount(); ++row) {
    for (int column = 0; column < grid->columnCount(); ++column) {
      cells.append(CellText(grid, row, column));
    }
  }
  return cells;
}

QStringList EmptyRows(int rows) {
  QStringList cells;
  for (int i = 0; i < rows * kColumns; ++i) cells.append(QString());
  return cells;
}

}  // namespace

class TftpBlockSizeWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void HeaderOnlyUntilRowsAreCreated() {
    TftpBlockSizeWidget widget;
    QCOMPARE(AllCells(widget), kTitles);
    widget.CreateRows();
    QCOMPARE(AllCells(widget), kTitles + EmptyRows(kResultRows));
  }

  void SetCellFillsOneResultCell() {
    TftpBlockSizeWidget widget;
    widget.CreateRows();
    widget.SetCell(0, 0, "1024");
    widget.SetCell(7, 2, "FAILED");
    widget.SetCell(3, 1, "2.437");
    widget.SetCell(3, 1, "2.5");  // cells change as the transfer goes on

    QStringList expected = kTitles + EmptyRows(kResultRows);
    // Result row 0 is grid row 1: 1 * 8 + 0 = 8. FAILED at column 7, row 2 lands at 3 * 8 + 7 =
    // 31.
    expected[kColumns + 0] = "1024";
    expected[3 * kColumns + 7] = "FAILED";
    // Only the last value written to a cell is kept, so 2.437 is gone.
    expected[2 * kColumns + 3] = "2.5";
    QCOMPARE(AllCells(widget), expected);
  }

  // A cell the grid does not have is ignored, and nothing else changes.
  void CellOutsideTheGridIsIgnored_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    // Row 3 equals kResultRows, one past the last result row, which is 2.
    QTest::newRow("row below") << 0 << kResultRows;
    QTest::newRow("row far below") << 2 << 1000;
    QTest::newRow("row above") << 0 << -1;
    QTest::newRow("column right") << kColumns << 0;
    QTest::newRow("column left") << -1 << 1;
    QTest::newRow("both") << kColumns << kResultRows;
  }
  void CellOutsideTheGridIsIgnored() {
    QFETCH(int, column);
    QFETCH(int, row);
    TftpBlockSizeWidget widget;
    // Before CreateRows only the header row exists, so every data row given here is outside the
    // grid.
    widget.SetCell(column, row, "x");  // before the rows exist
    widget.SetCell(0, 0, "x");         // no result rows yet either
    QCOMPARE(AllCells(widget), kTitles);

    widget.CreateRows();
    widget.SetCell(column, row, "x");
    QCOMPARE(AllCells(widget), kTitles + EmptyRows(kResultRows));
  }

  void ClearEmptiesTheResultsAndKeepsTheHeader() {
    TftpBlockSizeWidget widget;
    widget.CreateRows();
    for (int row = 0; row < kResultRows; ++row) {
      for (int column = 0; column < kColumns; ++column) widget.SetCell(column, row, "v");
    }
    widget.Clear();
    QCOMPARE(AllCells(widget), kTitles + EmptyRows(kResultRows));
    widget.SetCell(4, 1, "795.417");  // still usable after clearing
    // Result row 1 is grid row 2, which CellText is given directly here.
    QCOMPARE(CellText(Grid(widget), 2, 4), QString("795.417"));
  }
};

QTEST_MAIN(TftpBlockSizeWidgetTest)
#include "TftpBlockSizeWidgetTest.moc"
