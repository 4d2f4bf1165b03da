/*
 * Fills a member session with a fixed token and fixed ids, so two sessions differ only in the base
 * URL and expiry passed in.
 */
#include "tests/support/TestSession.h"

namespace kippet::testsupport {

memberauth::WharfenMemberSession sessionFor(const QUrl &baseURL, std::optional<QDateTime> expiresAt)
{
    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("tok-123");
    session.baseURL = baseURL;
    session.identity = {QStringLiteral("mem_1"), QStringLiteral("ws_1")};
    session.expiresAt = std::move(expiresAt);
    return session;
}

} // namespace kippet::testsupport
