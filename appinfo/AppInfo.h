#pragma once

// Application information shared by the shell and the screens: display name
// and version text, the support mail with its diagnostics block, the link to
// an app's distribution page in App Store Connect, and the review prompt's
// usage counters. Name and version come from the build.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class QSettings;

namespace kippet::appinfo {

// What the build says about the application. Missing values are absent.
struct BuildDescription {
    std::optional<QString> displayName;
    std::optional<QString> name;
    std::optional<QString> shortVersion;
    std::optional<QString> buildVersion;
    std::optional<QString> identifier;

    // This build: KIPPET_APP_NAME, KIPPET_APP_VERSION and KIPPET_APP_BUILD;
    // the identifier is the application's desktop file name when it has one.
    static BuildDescription current();
};

// The first non-blank of the display name and the name, trimmed; else
// "Wharfen Kippet".
QString appDisplayName();
QString appDisplayName(const BuildDescription &build);

// "<short version> (<build>)", "Unknown" for a missing part, nothing trimmed.
QString appVersionText();
QString appVersionText(const BuildDescription &build);

// What this machine is, for the diagnostics block.
struct MachineDescription {
    QString distribution; // from /etc/os-release
    QString hardware;     // the kernel's machine name, e.g. x86_64
    QString system;       // kernel name and release, and the Qt version
    QString language;     // first preferred language, "Unknown" when none
    QString locale;       // the current locale's name

    static MachineDescription current();
};

// The distribution's name from the text of an os-release file: PRETTY_NAME,
// else NAME, else "Linux".
QString distributionName(const QByteArray &osRelease);

// The support mail's body: a place for the user's words, then the line
// "--- App Diagnostics ---" and eight lines about the application and this
// machine. Nothing about the account, session, workspace or codes.
QString supportDiagnostics();
QString supportDiagnostics(const BuildDescription &build, const MachineDescription &machine, const QDateTime &now);

// "mailto:" the support address (a setting) with "subject" and "body";
// absent when no valid URL comes of it.
std::optional<QUrl> supportMailURL();
std::optional<QUrl> supportMailURL(const QString &address, const QString &subject, const QString &body);
// What to say when no mail program took the support mail: where to write.
QString supportMailUnopenedMessage(const QUrl &mail);
// Opens the support mail in the desktop's mail program; does nothing when
// the URL cannot be built.
void openSupportMail();

// The App Store Connect distribution page of an app whose identifier is all
// numeric characters; absent for an empty or non-numeric identifier.
std::optional<QUrl> appStoreConnectDistributionURL(const QString &appId);

// Review prompt. Keys of the settings store:
inline constexpr const char *reviewLastSessionKey = "kippet.review.lastSession";
inline constexpr const char *reviewSessionCountKey = "kippet.review.sessionCount";
inline constexpr const char *reviewLastAttemptKey = "kippet.review.lastAttempt";
inline constexpr const char *reviewSessionsAtAttemptKey = "kippet.review.sessionsAtAttempt";

// Counts an import that added codes: a new usage session unless the last
// one was less than 30 minutes ago.
void recordReviewSession(const QDateTime &now, QSettings &settings);
// True once 20 sessions are counted and, after an earlier request, at least
// 120 days and 20 more sessions have passed.
bool shouldRequestReview(const QDateTime &now, QSettings &settings);
// Remembers that the review was requested now, at the current count.
void recordReviewAttempt(const QDateTime &now, QSettings &settings);
// Asks the desktop for a rating of the application. Linux desktops have no
// such request, so nothing appears.
void requestReview();

} // namespace kippet::appinfo
