#pragma once

class QWidget;

namespace quelto {

// Tool tips and drop-down lists are windows of their own: their style sheet draws round corners,
// but the window around them is square and opaque, so its corners show as strips of another
// colour. Once installed (by the first themed page), every tool tip and drop-down list gets a
// translucent window, so only the rounded panel the theme draws is seen.
void installRoundedPopups();

// Whether `widget` is a tool tip or a drop-down list's popup window.
bool isRoundedPopup(const QWidget *widget);

}  // namespace quelto
