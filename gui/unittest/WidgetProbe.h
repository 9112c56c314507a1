#ifndef CVN_GUI_UNITTEST_WIDGETPROBE_H
#define CVN_GUI_UNITTEST_WIDGETPROBE_H

// Reading what widgets show, for the window program's tests: texts at grid
// cells, where an item sits in its grid, named children in creation order,
// what a hover shows, and colours in rendered images.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class ElidedLabel;
class QGridLayout;
class QSignalSpy;
class QLayout;
class QLayoutItem;
class QObject;
class QWidget;

// The text of the label at a grid cell; "<none>" for an empty cell and
// "<not a label>" for another kind of item.
QString CellText(QLayout* layout, int row, int column);

// `times` copies of `text`.
QStringList Repeated(const QString& text, int times);

// The grid rows that hold at least one item.
int FilledRows(QGridLayout* grid);

// Each row under the header of a widget's grid (a port list, the block-size
// grid) as its cell texts joined by "|"; a grid keeps its row count when
// rows go, so rows without any cell are left out.
QStringList GridRows(QWidget* widget);
// One column of such rows.
QStringList Column(const QStringList& rows, int column);

// A grid item's row, column, row span and column span; all -1 when the grid
// does not hold it directly.
struct GridPlace {
  int row = -1;
  int column = -1;
  int rowSpan = -1;
  int columnSpan = -1;
  bool operator==(const GridPlace& other) const;
};
GridPlace PlaceOf(QGridLayout* grid, QObject* widgetOrLayout);
QString ToString(const GridPlace& place);

// Object names of the direct children in creation order, leaving out
// unnamed ones and Qt's internal parts ("qt_...").
QStringList NamedChildren(const QObject* parent);

// Renders the widget, at its current size, into an image that starts white.
QImage Render(QWidget* widget);

// Whether `widget` paints, pixel for pixel, what `stock` paints: a stock Qt
// widget set up to show what `widget` should show (a shortened text, say).
// `stock` is put over the same parent at the same place first, so that both
// get the same style, font and palette; the caller still owns it.
bool PaintsAs(QWidget* widget, QWidget* stock);

// The tooltip a person reads when hovering over the middle of `widget`;
// empty when none shows. The tooltip is gone again after.
QString HoverText(QWidget* widget);

// What a person reads of a label that may shorten its text: the text as
// shown where it is whole, else what a hover over it shows.
QString ReadText(ElidedLabel* label);

// True when some pixel inside the area (clipped to the image) has exactly
// the colour.
bool HasColour(const QImage& image, const QRect& area, const QColor& colour);

// The first argument of every call a spy caught, for signals that carry
// one bool.
QList<bool> BoolArguments(const QSignalSpy& spy);

#endif  // CVN_GUI_UNITTEST_WIDGETPROBE_H
