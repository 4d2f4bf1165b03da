#pragma once

// Layout helpers shared by the screens.

class QHBoxLayout;
class QWidget;

namespace kippet::kit {

// A row holding `widget` centred and as wide as it may be (up to its
// maximum width). A wrapping label inside keeps the height its width needs,
// which a centring alignment flag on the label itself would lose.
QHBoxLayout *centredRow(QWidget *widget);

} // namespace kippet::kit
