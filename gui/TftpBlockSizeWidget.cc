#include "gui/TftpBlockSizeWidget.h"

#include <QGridLayout>
#include <QLabel>

#include "gui/HeaderRow.h"

namespace {

// The block-size test's column titles, in column order.
// TODO(next): take them from TftpBlockSizeTest::GetColumnCount and
// GetColumnName once that test is in nettest/, and drop this copy.
const char* const kColumnTitles[] = {"Block Size", "Replied Size", "Block Count", "Duration",
                                     "Kbyte/s",    "Timeouts",     "Messages",    "Status"};
constexpr int kColumnCount = static_cast<int>(sizeof kColumnTitles / sizeof kColumnTitles[0]);

constexpr int kFirstBlockSize = 1024;
constexpr int kLastBlockSize = 4096;

}  // namespace

TftpBlockSizeWidget::TftpBlockSizeWidget(QWidget* parent) : QWidget(parent), grid(new QGridLayout) {
  QStringList titles;
  for (const char* title : kColumnTitles) titles.append(QString::fromLatin1(title));
  AddHeaderRow(grid, titles, QSizePolicy::Minimum);
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  setLayout(grid);
  setContentsMargins(0, 0, 0, 0);
}

TftpBlockSizeWidget::~TftpBlockSizeWidget() = default;

void TftpBlockSizeWidget::CreateRows() {
  for (int size = kFirstBlockSize; size <= kLastBlockSize; size *= 2) {
    const int gridRow = static_cast<int>(rows.size()) + 1;
    std::vector<QLabel*> cells;
    for (int column = 0; column < kColumnCount; ++column) {
      auto* cell = new QLabel;
      grid->addWidget(cell, gridRow, column);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
}

void TftpBlockSizeWidget::SetCell(const int& column, const int& row, const QString& text) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  if (column < 0 || column >= static_cast<int>(rows[row].size())) return;
  rows[row][column]->setText(text);
}

void TftpBlockSizeWidget::Clear() {
  for (const std::vector<QLabel*>& cells : rows) {
    for (QLabel* cell : cells) cell->clear();
  }
}
