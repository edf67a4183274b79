#pragma once
#include <QFont>

namespace kimset::widgets::qt {

// The height of a line of text in `font` as the Windows platform measures it
// (cell ascent plus descent from the font's OS/2 "win" metrics), which the
// stored layouts are made for; Qt's own metrics where the font has no such table.
int textHeight(const QFont& font);

}  // namespace kimset::widgets::qt
