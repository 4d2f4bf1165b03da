#pragma once

// Apple setup problems that the service names while generating codes: the
// issue behind a service error code, its sentence for the setup card, and
// the admin link the application may show or open for it.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>

namespace kippet {

enum class WharfenGenerationSetupIssue {
    connectionMissing,  // "apple_not_connected"
    appIdentityMissing, // "apple_app_identity_missing"
    credentialsInvalid, // "apple_credentials_invalid"
    accessDenied,       // "apple_access_denied"
    appUnavailable,     // "apple_app_unavailable"
};

QString toRawValue(WharfenGenerationSetupIssue issue);
bool parseRawValue(QStringView text, WharfenGenerationSetupIssue *out);

// The issue a service code names (exact, case-sensitive); none for any other
// code and for no code.
std::optional<WharfenGenerationSetupIssue> generationSetupIssue(const std::optional<QString> &code);

// The setup card's sentence, worded for the workspace owner ("You can") or
// for any other member ("Your workspace owner can").
QString setupIssueMessage(bool isOwner, WharfenGenerationSetupIssue issue);

// Setting keys of the service's two web-app hosts.
inline constexpr const char *developmentAdminHostKey = "kippet.endpoints.developmentAdminHost";

// The service's production and development web-app hosts, in lower case.
QStringList generationServiceHosts();

// The admin link to show for a setup problem: the service's candidate when
// it is an https link without user, password, fragment or other port to
// the Apple connection page or the app's setup page, on a service host (with
// a "ws" item) or on the session's own host, with no query items but "ws"
// and "purpose=offer_codes"; otherwise a link built on the session's own
// host (never on a service host), or none. A candidate without a host is
// always refused.
std::optional<QUrl> validatedSetupURL(const std::optional<QUrl> &candidate, const QUrl &baseURL,
                                      const QString &slug, WharfenGenerationSetupIssue issue);

// Opens a link outside the application; answers whether it was handed on.
using SetupLinkOpener = std::function<bool(const QUrl &)>;

// The desktop's default handler (QDesktopServices).
SetupLinkOpener desktopSetupLinkOpener();

// Opens the link that validatedSetupURL gives for these inputs, and nothing
// when it gives none. Answers the link that was opened.
std::optional<QUrl> openSetupLink(const SetupLinkOpener &opener, const std::optional<QUrl> &candidate,
                                  const QUrl &baseURL, const QString &slug, WharfenGenerationSetupIssue issue);

} // namespace kippet
