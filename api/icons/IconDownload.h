#pragma once

// App icons of the live app list: where an icon lives
// (WharfenPromoProduct::iconURL) and its download
// (WharfenPromoAPI::fetchIcon), both declared with their classes.
//
// Only https locations without user or password are requested. The
// member's access token goes only to the service's own host and port and
// only for paths under "/assets/"; icons anywhere else are fetched without
// credentials. A download is accepted only as a 2xx answer from exactly
// the requested URL, with an image MIME type and at most 2,000,000 bytes
// (reading stops there) that pass isValidIconData
// (platform/image/IconImage.h), checked on a worker thread. Refusals throw
// PlatformError in PlatformError::urlDomain: PlatformError::urlBadURL before
// sending, PlatformError::urlBadServerResponse for an unacceptable answer.

#include "api/WharfenPromoAPI.h"
#include "api/records/LiveAppRecords.h"
#include "memberauth/MemberAuthRecords.h"

#include <QDateTime>
#include <QUrl>

namespace kippet {

inline constexpr const char *iconUserAgent = "WharfenKippet/1.0";
inline constexpr std::chrono::milliseconds iconRequestTimeout{60000};

// An https URL with a host and neither user nor password.
bool isAcceptableIconURL(const QUrl &url);

// Whether a request for the icon at url may carry the session's bearer
// token at the instant now.
bool iconRequestCarriesToken(const QUrl &url, const memberauth::WharfenMemberSession &session, const QDateTime &now);

} // namespace kippet
