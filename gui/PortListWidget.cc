#include "gui/PortListWidget.h"

#include <algorithm>
#include <memory>

#include <QGridLayout>
#include <QLabel>

#include "gui/CvnWindow.h"
#include "gui/ElidedLabel.h"
#include "gui/HeaderRow.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

namespace {

QString Description(const PortTable& table, const std::string& port, int type, bool appending) {
  switch (type) {
    case PortListWidget::kTcpList:
      return appending ? QString() : QString::fromStdString(table.TcpDescription(port));
    case PortListWidget::kTftpList:
      return QString::fromStdString(table.TftpDescription(port));
    case 1:  // SIP over UDP
    case 2:  // STUN
    case PortListWidget::kUdpList:
      return QString::fromStdString(table.UdpDescription(port));
    default:
      return QString();
  }
}

QString StatusText(int code) { return QString::fromStdString(PortTable::StatusText(code)); }

// Room after a cell's text: the grid puts its columns edge to edge, and a
// long connection type would otherwise run into the port number.
constexpr int kCellGap = 8;

// The width of the widest status word in `label`'s font, so that the
// column does not change its width as a run goes from word to word.
int WidestStatus(const QLabel& label) {
  int widest = 0;
  for (int code = PS_CANCELLED; code <= PS_FAILED; ++code) {
    widest = std::max(widest, label.fontMetrics().horizontalAdvance(StatusText(code)));
  }
  const QMargins margins = label.contentsMargins();
  return widest + margins.left() + margins.right();
}

}  // namespace

PortListWidget::PortListWidget(QWidget* parent) : QWidget(parent), grid(new QGridLayout) {
  grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
  setLayout(grid);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  QStringList titles;
  for (int i = 0; i < PortTable::ColumnCount(); ++i) {
    titles.append(QString::fromStdString(PortTable::ColumnTitle(i)));
  }
  AddHeaderRow(grid, titles, QSizePolicy::Preferred);
  setContentsMargins(0, 0, 0, 0);
}

PortListWidget::~PortListWidget() = default;

void PortListWidget::Fill(const std::vector<std::string>& ports, const int& type) {
  listType = type;
  for (PortRow& row : rows) row.DeleteLabels();
  rows.clear();
  addedKeys.clear();
  const PortTable& table = *PortTable::Instance();
  QStringList types;
  for (const std::string& port : ports) types.append(Description(table, port, type, false));
  KeepTypeRoomFor(types);
  for (size_t i = 0; i < ports.size(); ++i) {
    AddRow(QString::fromStdString(ports[i]), types[static_cast<int>(i)], static_cast<int>(i));
  }
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  grid->update();
}

void PortListWidget::Append(const std::vector<std::string>& ports, const int& type) {
  const PortTable& table = *PortTable::Instance();
  QStringList types;
  for (const std::string& port : ports) types.append(Description(table, port, type, true));
  KeepTypeRoomFor(types);
  for (size_t i = 0; i < ports.size(); ++i) {
    AddRow(QString::fromStdString(ports[i]), types[static_cast<int>(i)],
           static_cast<int>(rows.size()));
  }
}

void PortListWidget::KeepTypeRoomFor(const QStringList& types) {
  int widest = typeRoom;
  for (const QString& type : types) {
    // Measured as a cell of the list: its font, its gap, its whole text.
    std::unique_ptr<ElidedLabel> probe(NewCell(type));
    probe->setParent(this);
    widest = std::max(widest, probe->sizeHint().width());
  }
  if (widest == typeRoom) return;
  typeRoom = widest;
  // The room stays whether or not a row shows the widest type.
  grid->setColumnMinimumWidth(0, typeRoom);
  for (int row = 1; row < grid->rowCount(); ++row) {
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    auto* cell = item != nullptr ? qobject_cast<ElidedLabel*>(item->widget()) : nullptr;
    if (cell != nullptr) cell->SetMostRoomAsked(typeRoom);
  }
}

ElidedLabel* PortListWidget::NewCell(const QString& text) {
  auto* label = new ElidedLabel;
  // Descriptions and ports come from the user and from the gateway's reply.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  label->setContentsMargins(0, 0, kCellGap, 0);
  return label;
}

ElidedLabel* PortListWidget::AddCell(const QString& text, int row, int column) {
  ElidedLabel* label = NewCell(text);
  grid->addWidget(label, row, column);
  return label;
}

void PortListWidget::AddRow(const QString& port, const QString& type, const int& index) {
  // No text of a row widens its list, which would widen the window or push
  // the columns after it out of view: the port column keeps the room of its
  // title, which a port number never needs but an address the gateway named
  // (a refused media address) may far exceed; the status column keeps the
  // room of the widest status word, which a refusal's reason may exceed;
  // the connection-type column keeps the room of the descriptions the list
  // knows, which the user's own in the TCP list may exceed. Such a text is
  // shortened, the whole of it shown on hover.
  ElidedLabel* portLabel = AddCell(port, index + 1, 1);
  portLabel->SetMostRoomAsked(grid->itemAtPosition(0, 1)->widget()->sizeHint().width());
  ElidedLabel* typeLabel = AddCell(type, index + 1, 0);
  typeLabel->SetMostRoomAsked(typeRoom);
  ElidedLabel* statusLabel = AddCell(QString(), index + 1, 2);
  const int widestStatus = WidestStatus(*statusLabel);
  statusLabel->setMinimumWidth(widestStatus);
  statusLabel->SetMostRoomAsked(widestStatus);
  // The verdict comes first: "REFUSED: ..." stays in sight.
  statusLabel->SetElideMode(Qt::ElideRight);
  rows.emplace_back(portLabel, typeLabel, statusLabel);
}

const PortRow* PortListWidget::RowOf(const QString& description) const {
  const auto found = std::find_if(rows.begin(), rows.end(), [&description](const PortRow& row) {
    return row.GetKey() == description;
  });
  return found != rows.end() ? &*found : nullptr;
}

PortRow* PortListWidget::RowOf(const QString& description) {
  return const_cast<PortRow*>(static_cast<const PortListWidget*>(this)->RowOf(description));
}

void PortListWidget::AddPort(const QString& port, const QString& description) {
  PortRow* row = RowOf(description);
  if (row == nullptr) {
    AddRow(port, description, static_cast<int>(rows.size()));
    return;
  }
  row->SetPort(port);
  row->SetStatus(QString());
}

bool PortListWidget::ShowsPort(const QString& port, const QString& description) const {
  const PortRow* row = RowOf(description);
  return row != nullptr && row->GetPort() == port;
}

void PortListWidget::SetPortResult(const QString& port, const QString& description,
                                   const QString& status) {
  PortRow* found = RowOf(description);

  QString shown = status;
  const int at = status.indexOf(QLatin1String("Media Address"));
  if (at >= 0) {
    if (g_pMainWindow) g_pMainWindow->ShowMediaAddress(status.mid(at));
    // The separator before "Media Address" goes with it.
    if (at > 0) shown = status.left(at - 1);
  }

  if (found) {
    found->SetType(description);
    found->SetPort(port);
    found->SetStatus(shown);
  } else if (listType == kUdpList) {
    AddRow(port, description, static_cast<int>(rows.size()));
    rows.back().SetStatus(shown);
    addedKeys.append(description);
  }
}

void PortListWidget::MarkTrying() {
  const QString trying = StatusText(PS_TRYING);
  for (PortRow& row : rows) {
    if (!row.GetType().isEmpty()) row.SetStatus(trying);
  }
}

void PortListWidget::FinishTrying(const bool& aborted) {
  const QString trying = StatusText(PS_TRYING);
  const QString final = StatusText(aborted ? PS_CANCELLED : PS_TIMED_OUT);
  for (PortRow& row : rows) {
    if (row.GetStatus() == trying) row.SetStatus(final);
  }
}

void PortListWidget::ClearAddedRows() {
  for (PortRow& row : rows) {
    if (addedKeys.contains(row.GetKey())) {
      row.SetType(QString());
      row.SetPort(QString());
      row.SetStatus(QString());
    }
  }
}
