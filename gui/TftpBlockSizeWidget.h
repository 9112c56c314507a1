#ifndef CVN_GUI_TFTPBLOCKSIZEWIDGET_H
#define CVN_GUI_TFTPBLOCKSIZEWIDGET_H

#include <vector>

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

// The connect tab's grid of the TFTP block-size test: a header of the test's
// column titles and one result row per block size (1024, 2048, 4096), filled
// cell by cell as the test reports. GUI thread only.
class TftpBlockSizeWidget : public QWidget {
 public:
  explicit TftpBlockSizeWidget(QWidget* parent = nullptr);
  ~TftpBlockSizeWidget() override;

  // The three empty result rows.
  void CreateRows();
  // Row and column count from 0 over the result rows; a cell outside the grid
  // is ignored.
  void SetCell(const int& column, const int& row, const QString& text);
  // Empties every result cell; the header stays.
  void Clear();

 private:
  QGridLayout* grid;
  std::vector<std::vector<QLabel*>> rows;
};

#endif  // CVN_GUI_TFTPBLOCKSIZEWIDGET_H
