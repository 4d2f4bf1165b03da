#pragma once

#include <QString>
#include <QStringView>

namespace kippet::uuid {

// A new random id in the upper-case 36-character form
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString newId();

// A new random id in lower case without hyphens (32 characters).
QString newCompactLowerId();

// True for exactly 8-4-4-4-12 hexadecimal digits (either case), nothing
// around them: no braces, no spaces.
bool isUuidText(QStringView text);

// True when both are UUID texts of the same UUID, whatever their case.
bool sameUuid(QStringView a, QStringView b);

} // namespace kippet::uuid
