/*
 * Builds a grid with a header taken from the test's column names, then one row of plain-text
 * labels per block size, doubling from kFirstBlockSize to kLastBlockSize. The labels are kept in
 * rows, so SetCell and Clear write into them without touching the header.
 */
#include "gui/TftpBlockSizeWidget.h"

#include <QGridLayout>
#include <QLabel>

#include "gui/HeaderRow.h"
#include "nettest/TftpBlockSizeTest.h"

TftpBlockSizeWidget::TftpBlockSizeWidget(QWidget* parent) : QWidget(parent), grid(new QGridLayout) {
  QStringList titles;
  for (int i = 0; i < TftpBlockSizeTest::GetColumnCount(); ++i) {
    titles.append(QString::fromStdString(TftpBlockSizeTest::GetColumnName(i)));
  }
  AddHeaderRow(grid, titles, QSizePolicy::Minimum);
  // SetMinimumSize makes the widget at least as large as the layout's minimum, so the scroll area
  // around it scrolls instead of squeezing the cells.
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  setLayout(grid);
  setContentsMargins(0, 0, 0, 0);
}

TftpBlockSizeWidget::~TftpBlockSizeWidget() = default;

void TftpBlockSizeWidget::CreateRows() {
  for (int size = TftpBlockSizeTest::kFirstBlockSize; size <= TftpBlockSizeTest::kLastBlockSize;
       size *= 2) {
    // Grid row 0 is the header, so with two result rows made the next one goes to grid row 3.
    const int gridRow = static_cast<int>(rows.size()) + 1;
    std::vector<QLabel*> cells;
    for (int column = 0; column < TftpBlockSizeTest::GetColumnCount(); ++column) {
      auto* cell = new QLabel;
      // Result texts are shown as they are, never read as markup.
      cell->setTextFormat(Qt::PlainText);
      grid->addWidget(cell, gridRow, column);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
}

void TftpBlockSizeWidget::SetCell(const int& column, const int& row, const QString& text) {
  // Row counts result rows only, so row 0 here is grid row 1.
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  if (column < 0 || column >= static_cast<int>(rows[row].size())) return;
  rows[row][column]->setText(text);
}

void TftpBlockSizeWidget::Clear() {
  for (const std::vector<QLabel*>& cells : rows) {
    for (QLabel* cell : cells) cell->clear();
  }
}
