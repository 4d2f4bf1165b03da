/*
 * Gathers facts about the build and the machine, turns them into display and support texts, builds
 * two kinds of link, and keeps the review prompt's counters. The overloads without arguments
 * collect live values through the two current() functions and pass them to overloads that take
 * them as parameters, so the formatting can be run on fixed input. The support mail is put
 * together in that way: descriptions become the diagnostics text, which becomes the body of a
 * mailto URL. The review functions share no memory, only four keys in the caller's QSettings, and
 * take the time from the caller.
 */
#include "appinfo/AppInfo.h"

#include "platform/BuildInfo.h"
#include "platform/Endpoints.h"
#include "platform/locale/LocaleFormat.h"
#include "platform/storage/StateFile.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QTimeZone>

#include <sys/utsname.h>

namespace kippet::appinfo {

namespace {

const QString unknown = QStringLiteral("Unknown");

// Turns an empty build setting into an absent one, so that value_or can supply the fallback. Text
// of only spaces counts as present.
std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Milliseconds since the epoch are in UTC, so stored times compare correctly after a change of
// time zone.
double secondsSince1970(const QDateTime &time) { return double(time.toMSecsSinceEpoch()) / 1000.0; }

QString unquote(QString value)
{
    value = value.trimmed();
    // Quotes come off only as a matching pair; the size check keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    // Shell escapes of the format: \" \\ \$ \`
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The backslash is dropped and the character after it kept as it is, so a\"b becomes a"b.
        // A backslash at the very end has nothing to escape and stays.
        if (value[i] == u'\\' && i + 1 < value.size())
            ++i;
        out.append(value[i]);
    }
    return out.trimmed();
}

} // namespace

BuildDescription BuildDescription::current()
{
    BuildDescription build;
    build.displayName = QStringLiteral(KIPPET_APP_NAME);
    build.shortVersion = nonEmpty(QStringLiteral(KIPPET_APP_VERSION));
    build.buildVersion = nonEmpty(QStringLiteral(KIPPET_APP_BUILD));
    // The cast gives null when there is no application object or only a core one, as in a console
    // program; the identifier then stays absent.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        build.identifier = nonEmpty(QGuiApplication::desktopFileName());
    return build;
}

QString appDisplayName() { return appDisplayName(BuildDescription::current()); }

QString appDisplayName(const BuildDescription &build)
{
    // A blank display name falls through to the name. BuildDescription::current() leaves the name
    // unset, so for the running build the next step is the fixed text.
    for (const auto &candidate : {build.displayName, build.name}) {
        if (candidate) {
            const QString trimmed = candidate->trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    return QStringLiteral("Wharfen Kippet");
}

QString appVersionText() { return appVersionText(BuildDescription::current()); }

QString appVersionText(const BuildDescription &build)
{
    return build.shortVersion.value_or(unknown) + QStringLiteral(" (") + build.buildVersion.value_or(unknown) + u')';
}

QString distributionName(const QByteArray &osRelease)
{
    QString pretty;
    QString name;
    const QStringList lines = QString::fromUtf8(osRelease).split(u'\n');
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without '=' and lines that start with it. Splitting at the first '=' leaves
        // later ones in the value.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key == QLatin1String("PRETTY_NAME"))
            pretty = unquote(line.mid(eq + 1));
        else if (key == QLatin1String("NAME"))
            name = unquote(line.mid(eq + 1));
    }
    // Chosen after the loop, so the order of the two keys in the file does not matter. A repeated
    // key keeps its last value, and PRETTY_NAME="" falls back to NAME.
    if (!pretty.isEmpty())
        return pretty;
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Linux");
}

MachineDescription MachineDescription::current()
{
    MachineDescription machine;
    QByteArray osRelease;
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        try {
            // A failed read throws before the assignment, so osRelease stays empty if both paths
            // fail and distributionName() then gives its default.
            osRelease = statefile::readBounded(QString::fromLatin1(path), 64 * 1024, statefile::Links::follow);
            break;
        } catch (...) {
            // Missing, unreadable or oversized: try the next, else "Linux".
        }
    }
    machine.distribution = distributionName(osRelease);

    struct utsname names {};
    machine.hardware = ::uname(&names) == 0 ? QString::fromLocal8Bit(names.machine) : QSysInfo::currentCpuArchitecture();
    machine.system = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion() + QStringLiteral(", Qt ")
        + QString::fromLatin1(qVersion());
    // The language comes from the system's preference list, but the locale below from the default
    // QLocale, which the application can change; the two may differ.
    const QStringList languages = QLocale::system().uiLanguages();
    machine.language = languages.isEmpty() ? unknown : languages.first();
    machine.locale = QLocale().name();
    return machine;
}

QString supportDiagnostics()
{
    return supportDiagnostics(BuildDescription::current(), MachineDescription::current(), QDateTime::currentDateTime());
}

QString supportDiagnostics(const BuildDescription &build, const MachineDescription &machine, const QDateTime &now)
{
    const QStringList lines = {
        QStringLiteral("Describe the problem here:\n\n"),
        QStringLiteral("--- App Diagnostics ---"),
        QStringLiteral("App: ") + appDisplayName(build),
        QStringLiteral("Version: ") + appVersionText(build),
        QStringLiteral("Bundle: ") + build.identifier.value_or(unknown),
        QStringLiteral("Device: ") + machine.distribution + QStringLiteral(" (") + machine.hardware + u')',
        QStringLiteral("OS: ") + machine.system,
        QStringLiteral("Language: ") + (machine.language.isEmpty() ? unknown : machine.language),
        QStringLiteral("Locale: ") + machine.locale,
        // The locale's abbreviated date and standard time ("Mar 7, 2025, 9:41:05 AM").
        QStringLiteral("Created: ")
            + locale::formatDateTime(now, QTimeZone::systemTimeZone(), locale::DateStyle::abbreviated,
                                     locale::TimeStyle::standard),
    };
    return lines.join(u'\n');
}

std::optional<QUrl> supportMailURL()
{
    return supportMailURL(endpoints::supportMailAddress(), appDisplayName() + QStringLiteral(" Support"), supportDiagnostics());
}

std::optional<QUrl> supportMailURL(const QString &address, const QString &subject, const QString &body)
{
    if (address.isEmpty())
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes the address as plain text, so a '%' in it is a literal character and not
    // the start of an escape.
    url.setPath(address, QUrl::DecodedMode);
    // Every character but the unreserved ones is percent-encoded, so that
    // '&', '=', '+' and '#' in the texts never start another field.
    const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // The values are encoded already, so strict parsing accepts them unchanged. The subject "A &
    // B" goes in as A%20%26%20B, and line breaks in the body as %0A.
    url.setQuery(QStringLiteral("subject=") + encoded(subject) + QStringLiteral("&body=") + encoded(body),
                 QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString supportMailUnopenedMessage(const QUrl &mail)
{
    return QStringLiteral("No email app opened the support message. Write to %1 from any email account.")
        .arg(mail.path(QUrl::FullyDecoded));
}

void openSupportMail()
{
    if (const auto url = supportMailURL())
        QDesktopServices::openUrl(*url);
}

std::optional<QUrl> appStoreConnectDistributionURL(const QString &appId)
{
    if (appId.isEmpty())
        return std::nullopt;
    // Whole code points, so that numerals outside the basic plane count too.
    for (const char32_t c : appId.toUcs4()) {
        // One non-numeric character rejects the whole identifier, which also keeps '/', '?' and
        // '#' from changing the path.
        if (!QChar::isNumber(c))
            return std::nullopt;
    }
    const QUrl url(QStringLiteral("https://") + endpoints::appStoreConnectHost() + QStringLiteral("/apps/") + appId
                   + QStringLiteral("/distribution"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void recordReviewSession(const QDateTime &now, QSettings &settings)
{
    const double current = secondsSince1970(now);
    const double lastSession = settings.value(QLatin1String(reviewLastSessionKey), 0.0).toDouble();
    // The time is stored before the check, so each call extends the running session. Calls at 0,
    // 20 and 40 minutes count once; one at 70 minutes is a full 1800 seconds after the last and
    // counts again.
    settings.setValue(QLatin1String(reviewLastSessionKey), current);
    if (lastSession > 0 && current - lastSession < 1800)
        return; // still the same session
    const qint64 count = settings.value(QLatin1String(reviewSessionCountKey), 0).toLongLong();
    settings.setValue(QLatin1String(reviewSessionCountKey), count + 1);
}

bool shouldRequestReview(const QDateTime &now, QSettings &settings)
{
    const qint64 count = settings.value(QLatin1String(reviewSessionCountKey), 0).toLongLong();
    if (count < 20)
        return false;
    const double lastAttempt = settings.value(QLatin1String(reviewLastAttemptKey), 0.0).toDouble();
    // Zero, also the default for a missing key, means no request was made yet; the waiting rules
    // below then do not apply.
    if (lastAttempt == 0)
        return true;
    const qint64 atAttempt = settings.value(QLatin1String(reviewSessionsAtAttemptKey), 0).toLongLong();
    // Both conditions must hold: 10,368,000 seconds are 120 days, and more than 19 means at least
    // 20 sessions. After an attempt at count 25, count 44 is too early and 45 is enough.
    return secondsSince1970(now) - lastAttempt >= 10'368'000 && count - atAttempt > 19;
}

void recordReviewAttempt(const QDateTime &now, QSettings &settings)
{
    settings.setValue(QLatin1String(reviewLastAttemptKey), secondsSince1970(now));
    // The session count is copied, not reset, because shouldRequestReview() works with the
    // difference. Without this call after a request, the earlier values would stay in force.
    settings.setValue(QLatin1String(reviewSessionsAtAttemptKey),
                      settings.value(QLatin1String(reviewSessionCountKey), 0).toLongLong());
}

void requestReview() {}

} // namespace kippet::appinfo
