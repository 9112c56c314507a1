#ifndef CVN_GUI_ELIDEDTEXT_H
#define CVN_GUI_ELIDEDTEXT_H

#include <QString>
#include <Qt>

class QFontMetrics;

// How the window shows a text that has less room than it needs (a long file
// path, a gateway's address): shortened, by default in the middle, so that
// its start and its end, where a file's name and the reason it failed are,
// stay in sight. Each line of a text of several lines is shortened on its
// own.

// `text` as it fits into `width` pixels; the whole text when it fits.
QString ElidedText(const QFontMetrics& metrics, const QString& text, int width,
                   Qt::TextElideMode mode = Qt::ElideMiddle);

// The room a shortened text always gets: some twenty characters, enough to
// tell what it is about.
int ShortestElidedWidth(const QFontMetrics& metrics);

#endif  // CVN_GUI_ELIDEDTEXT_H
