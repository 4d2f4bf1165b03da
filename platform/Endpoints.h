#pragma once

// Hosts and addresses of outside services, read from one place.
//
// Each value has the real service's host as its default and can be changed
// in the application's settings (QSettings, keys below) or, in tests, with
// setOverride(). Nothing else in the code spells these hosts.

#include <QString>
#include <QStringList>

namespace kippet::endpoints {

// Setting keys.
inline constexpr const char *redemptionHostKey = "kippet.endpoints.redemptionHost";
inline constexpr const char *lookupHostKey = "kippet.endpoints.lookupHost";
inline constexpr const char *appStoreConnectHostKey = "kippet.endpoints.appStoreConnectHost";
inline constexpr const char *serviceOriginKey = "kippet.endpoints.serviceOrigin";
inline constexpr const char *adminHostKey = "kippet.endpoints.adminHost";
inline constexpr const char *supportMailKey = "kippet.endpoints.supportMail";

// The App Store redemption page's host ("apps.apple.com").
QString redemptionHost();
// The App Store lookup service's host ("itunes.apple.com").
QString lookupHost();
// The two hosts on which redemption links are accepted: the redemption
// page's and the lookup service's.
QStringList acceptedRedemptionLinkHosts();
// App Store Connect's web host ("appstoreconnect.apple.com").
QString appStoreConnectHost();
// The Wharfen service origin ("https://wharfen.app").
QString serviceOrigin();
// The Wharfen admin web pages' host ("wharfen.app").
QString adminHost();
// The support mail address.
QString supportMailAddress();

// Tests: replace a value for this process (key as above); an empty value
// removes the override.
void setOverride(const char *key, const QString &value);
void clearOverrides();

} // namespace kippet::endpoints
