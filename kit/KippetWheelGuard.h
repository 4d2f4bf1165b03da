#pragma once

// Scrolling a form never changes a value: a picker, a spin box or a date
// field takes the scroll wheel only while it has the keyboard focus, and
// the wheel never gives it the focus (a click or Tab does). Unfocused, the
// wheel goes on to what holds it, so the form scrolls.

class QWidget;

namespace kippet::kit {

// Installs the guard on the application once; later calls do nothing.
// Needs a running QApplication.
void installWheelGuard();

// Whether the widget is one whose value the wheel changes (a picker, a
// spin box, a date or time field).
bool takesWheelOnlyFocused(const QWidget *widget);

} // namespace kippet::kit
