#pragma once

// Text that comes from outside (the service, files, the user) as the window
// shows it. Such text is data, never markup or layout: tooltips show it as it
// is; a name cannot reorder the text around it (right-to-left text is
// isolated, the bidi controls and control characters it holds are dropped);
// and a label never lays out more than a few hundred characters of it. The
// full text stays in the data; only what is shown is changed.

#include <QString>

namespace kippet::kit {

// At most this many characters of one outside text are shown.
inline constexpr qsizetype outsideTextLimit = 300;

// The text ready for a label or a row: control characters dropped (line
// breaks and tabs become spaces), bidi embeddings, overrides and isolates
// dropped, cut to `limit` characters with an ellipsis, and wrapped in a
// first-strong isolate (U+2068 ... U+2069) when it holds right-to-left text.
// Text without any of these comes back unchanged.
QString outsideDisplayText(const QString &text, qsizetype limit = outsideTextLimit);

// A tooltip that shows the text as plain text whatever it holds: a tooltip
// that merely looks like markup would otherwise be laid out as rich text.
// Bounded like outsideDisplayText.
QString plainToolTip(const QString &text, qsizetype limit = outsideTextLimit);

} // namespace kippet::kit
