#ifndef CVN_GUI_PORTLISTWIDGET_H
#define CVN_GUI_PORTLISTWIDGET_H

#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "gui/PortRow.h"

class ElidedLabel;
class QGridLayout;

// A table of probed ports for the connect tab: a header row ("Connection
// Type", "Port Number", "Status") and one row per port. Results find their row
// by the connection type (the port's description) the row was created with.
// No column changes its width whatever a row says: a text too long for its
// column is shortened, and read whole on hover. The connection types keep
// the room of the widest the list was filled with or was told to expect.
// Driven by the tab's slots on the GUI thread only.
class PortListWidget : public QWidget {
 public:
  // List types, the numbers of the tests whose ports a list shows.
  static constexpr int kTcpList = 0;
  static constexpr int kTftpList = 3;
  // Only a UDP list takes results it has no row for, such as the RTP ports
  // the gateway announces, as new rows.
  static constexpr int kUdpList = 5;

  explicit PortListWidget(QWidget* parent = nullptr);
  ~PortListWidget() override;

  // Replaces the rows by one row per port, described from the port table
  // after the list type.
  void Fill(const std::vector<std::string>& ports, const int& type);
  // One row per port after the existing rows; the list's own type stays.
  void Append(const std::vector<std::string>& ports, const int& type);
  // Keeps room in the connection-type column for each of these types, shown
  // whole, from now on, whether a row shows it yet or not (the rows that
  // results will add).
  void KeepTypeRoomFor(const QStringList& types);
  // A row at grid row index + 1 (row 0 is the header).
  void AddRow(const QString& port, const QString& type, const int& index);

  // Lists a port just added to the port table, which holds one port per
  // description: the row of that description takes the port, its status
  // cleared (it told of the port taken over); a new description gets a row
  // below every other.
  void AddPort(const QString& port, const QString& description);

  // Shows one port result in the first row created for that description. A
  // status carrying "Media Address" hands that part to the main window.
  void SetPortResult(const QString& port, const QString& description, const QString& status);
  // Whether the first row created for the description shows the port.
  bool ShowsPort(const QString& port, const QString& description) const;
  // Run start: every described row reads "TRYING".
  void MarkTrying();
  // Run end: rows still "TRYING" read "CANCELLED" when aborted, else "TIMED OUT".
  void FinishTrying(const bool& aborted);
  // Blanks the rows that results added; they stay, so the same description
  // fills the same row again in the next run.
  void ClearAddedRows();

 private:
  ElidedLabel* NewCell(const QString& text);
  ElidedLabel* AddCell(const QString& text, int row, int column);
  // The first row created for the description; null when there is none.
  const PortRow* RowOf(const QString& description) const;
  PortRow* RowOf(const QString& description);

  int listType = kTcpList;
  // The room of every connection type; 0 before the list was filled, when a
  // connection type asks for its own.
  int typeRoom = 0;
  QGridLayout* grid;
  std::vector<PortRow> rows;
  QStringList addedKeys;
};

#endif  // CVN_GUI_PORTLISTWIDGET_H
