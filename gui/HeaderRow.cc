/*
 * Fills row 0 of a result grid with one bold label on a raised panel per title, then packs the
 * grid against its top with no margins or spacing.
 */
#include "gui/HeaderRow.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>

void AddHeaderRow(QGridLayout* grid, const QStringList& titles, QSizePolicy::Policy horizontal) {
  QFont bold;
  bold.setWeight(75);
  for (int i = 0; i < titles.size(); ++i) {
    auto* title = new QLabel(titles[i]);
    title->setFont(bold);
    title->setSizePolicy(horizontal, QSizePolicy::Minimum);
    title->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // Column i takes titles[i]; an empty list adds no labels, but the grid is still packed.
    grid->addWidget(title, 0, i);
  }
  grid->setAlignment(Qt::AlignTop);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
}
