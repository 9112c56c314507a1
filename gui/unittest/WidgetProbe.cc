/*
 * Reads what widgets show, for tests. It covers label texts at grid cells, where an item sits in
 * its grid, named children, rendered images and their pixels, hover tooltips and a spy's bool
 * arguments. GridRows joins each row's cell texts with '|', and Column splits those strings apart
 * again. ReadText falls back to HoverText when a label shows less than its text. PaintsAs renders
 * both widgets with Render and compares the images.
 */
#include "WidgetProbe.h"

#include <QApplication>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QObject>
#include <QSignalSpy>
#include <QToolTip>
#include <QWidget>

#include "gui/ElidedLabel.h"

QString CellText(QLayout* layout, int row, int column) {
  // qobject_cast yields null for a null layout or a layout that is not a grid, so both cases give
  // "<not a grid>".
  auto* grid = qobject_cast<QGridLayout*>(layout);
  if (!grid) return QStringLiteral("<not a grid>");
  QLayoutItem* item = grid->itemAtPosition(row, column);
  if (!item) return QStringLiteral("<none>");
  auto* label = qobject_cast<QLabel*>(item->widget());
  return label ? label->text() : QStringLiteral("<not a label>");
}

// Counts a row at most once: the break stops at its first occupied column. With rows 0 and 2
// filled and row 1 empty, the result is 2.
int FilledRows(QGridLayout* grid) {
  int filled = 0;
  for (int row = 0; row < grid->rowCount(); ++row) {
    for (int column = 0; column < grid->columnCount(); ++column) {
      if (grid->itemAtPosition(row, column)) {
        ++filled;
        break;
      }
    }
  }
  return filled;
}

QStringList Repeated(const QString& text, int times) {
  QStringList list;
  for (int i = 0; i < times; ++i) list.append(text);
  return list;
}

QStringList GridRows(QWidget* widget) {
  QStringList rows;
  auto* grid = qobject_cast<QGridLayout*>(widget->layout());
  if (!grid) return rows;
  for (int row = 1; row < grid->rowCount(); ++row) {
    QStringList cells;
    bool any = false;
    for (int column = 0; column < grid->columnCount(); ++column) {
      cells.append(CellText(grid, row, column));
      any = any || cells.last() != QLatin1String("<none>");
    }
    if (any) rows.append(cells.join(QLatin1Char('|')));
  }
  return rows;
}

QStringList Column(const QStringList& rows, int column) {
  QStringList cells;
  // The same start and end pick a single field: column 1 of "a|b|c" gives "b".
  for (const QString& row : rows) cells.append(row.section(QLatin1Char('|'), column, column));
  return cells;
}

bool GridPlace::operator==(const GridPlace& other) const {
  return row == other.row && column == other.column && rowSpan == other.rowSpan &&
         columnSpan == other.columnSpan;
}

GridPlace PlaceOf(QGridLayout* grid, QObject* widgetOrLayout) {
  GridPlace place;
  // getItemPosition needs an item index, so the items are scanned in order and the first match
  // wins. With no match, every field stays -1.
  for (int i = 0; i < grid->count(); ++i) {
    QLayoutItem* item = grid->itemAt(i);
    if (item->widget() == widgetOrLayout || item->layout() == widgetOrLayout) {
      grid->getItemPosition(i, &place.row, &place.column, &place.rowSpan, &place.columnSpan);
      break;
    }
  }
  return place;
}

QString ToString(const GridPlace& place) {
  return QStringLiteral("%1,%2 (%3x%4)")
      .arg(place.row)
      .arg(place.column)
      .arg(place.rowSpan)
      .arg(place.columnSpan);
}

QStringList NamedChildren(const QObject* parent) {
  QStringList names;
  for (const QObject* child : parent->children()) {
    const QString name = child->objectName();
    if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) names.append(name);
  }
  return names;
}

QImage Render(QWidget* widget) {
  // The image has no alpha channel and starts white, so areas left unpainted compare equal between
  // two renders.
  QImage image(widget->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

bool PaintsAs(QWidget* widget, QWidget* stock) {
  // Same parent and geometry, so both widgets get the same style, font and palette. Afterwards
  // stock is hidden but stays parented.
  stock->setParent(widget->parentWidget());
  stock->setGeometry(widget->geometry());
  stock->show();
  const bool same = Render(widget) == Render(stock);
  stock->hide();
  return same;
}

QString HoverText(QWidget* widget) {
  // Hiding first keeps a tooltip left from earlier from being read as this widget's.
  QToolTip::hideText();
  const QPoint at = widget->rect().center();
  // What the application sends a widget the mouse rests on.
  QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
  // sendEvent delivers the event at once, so the tooltip state can be read right after it.
  QApplication::sendEvent(widget, &hover);
  const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return shown;
}

QString ReadText(ElidedLabel* label) {
  // Equal texts mean nothing was shortened, so no hover is needed.
  return label->ShownText() == label->text() ? label->text() : HoverText(label);
}

bool HasColour(const QImage& image, const QRect& area, const QColor& colour) {
  // Clipping keeps pixel() inside the image; QRect bottom and right are inclusive, hence the <=
  // bounds.
  const QRect inside = area.intersected(image.rect());
  // QColor::rgb() sets alpha to 255, as RGB32 pixels have, so equality compares only the colour.
  const QRgb wanted = colour.rgb();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (image.pixel(x, y) == wanted) return true;
    }
  }
  return false;
}

QList<bool> BoolArguments(const QSignalSpy& spy) {
  QList<bool> values;
  // Takes argument 0 of each caught call, in the order the calls arrived.
  for (const QList<QVariant>& call : spy) values << call.at(0).toBool();
  return values;
}
