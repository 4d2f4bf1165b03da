#pragma once

#include "memberauth/MemberAuthRecords.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

namespace kippet::testsupport {

// A valid member session on the given service base URL.
memberauth::WharfenMemberSession sessionFor(const QUrl &baseURL, std::optional<QDateTime> expiresAt = std::nullopt);

} // namespace kippet::testsupport
