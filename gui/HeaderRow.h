#ifndef CVN_GUI_HEADERROW_H
#define CVN_GUI_HEADERROW_H

#include <QSizePolicy>
#include <QStringList>

class QGridLayout;

// Puts the column titles of a result table (the port lists, the block-size
// grid) into row 0 of its grid, bold on raised panels, and packs the grid:
// rows from the top, no margins, no spacing.
void AddHeaderRow(QGridLayout* grid, const QStringList& titles, QSizePolicy::Policy horizontal);

#endif  // CVN_GUI_HEADERROW_H
