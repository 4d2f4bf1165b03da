#pragma once

// Layout helpers shared by the screens.

class QBoxLayout;
class QHBoxLayout;
class QWidget;

namespace kippet::kit {

// A row holding `widget` centred and as wide as it may be (up to its
// maximum width). A wrapping label inside keeps the height its width needs,
// which a centring alignment flag on the label itself would lose.
QHBoxLayout *centredRow(QWidget *widget);

// The text is at one of the larger sizes: the body font is 18 points or
// more. Rows that set their parts side by side stack them then.
bool isLargerText();
// Lays `row` out side by side, or stacked and leading-aligned; a stacked
// row's springs take no room.
void stackRow(QBoxLayout *row, bool stacked);

} // namespace kippet::kit
