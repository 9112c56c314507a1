#ifndef CVN_GUI_ELIDEDTEXT_H
#define CVN_GUI_ELIDEDTEXT_H

#include <QString>

class QFontMetrics;

// How the window shows a one-line text that has less room than it needs
// (a long file path): shortened in the middle, so that its start and its
// end, where a file's name and the reason it failed are, stay in sight.

// `text` as it fits into `width` pixels; the whole text when it fits.
QString ElidedText(const QFontMetrics& metrics, const QString& text, int width);

// The room a shortened text always gets: some twenty characters, enough to
// tell what it is about.
int ShortestElidedWidth(const QFontMetrics& metrics);

#endif  // CVN_GUI_ELIDEDTEXT_H
