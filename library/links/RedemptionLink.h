#pragma once

// The check that a stored or received text is a plain App Store redemption
// link for exactly one code. A link that fails is treated as no link at all:
// nothing shows, copies, stores or opens it.

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace kippet {

// True when any Unicode scalar of the text is a control or format
// character (general categories Cc and Cf: tabs, line breaks, zero-width
// and direction marks).
bool containsControlCharacter(QStringView text);

// The link as a URL when it is an https link on one of the accepted
// redemption hosts (platform/Endpoints.h), without user, password, port or
// fragment, with the path "/redeem" and exactly one "code" query item whose
// value is the given, non-empty code; none otherwise. Leading and trailing
// white space is ignored; at most 2,048 UTF-8 bytes.
std::optional<QUrl> appleRedemptionURL(const QString &link, const QString &code);

} // namespace kippet
