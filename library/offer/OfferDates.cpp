#include "library/offer/OfferDates.h"

#include "library/offer/AppleEnums.h"
#include "library/offer/PromoDetails.h"
#include "platform/Endpoints.h"
#include "platform/locale/LocaleFormat.h"
#include "platform/text/AsciiText.h"

#include <QHash>
#include <QStringList>
#include <QUrlQuery>

namespace kippet {

namespace {
// "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"
bool hasDayShape(QStringView s)
{
    return s.size() == 10 && s[4] == u'-' && s[7] == u'-' && isAsciiDigits(s.mid(0, 4)) && isAsciiDigits(s.mid(5, 2))
        && isAsciiDigits(s.mid(8, 2));
}

bool isInAppPurchaseKind(const QString &kind)
{
    return kind == u"consumable" || kind == u"nonConsumable" || kind == u"autoRenewableSubscription"
        || kind == u"nonRenewingSubscription";
}
} // namespace

PacificDateFormatter::PacificDateFormatter() : m_zone(QByteArrayLiteral("America/Los_Angeles")) {}

std::optional<QDateTime> PacificDateFormatter::date(QStringView text) const
{
    if (!m_zone.isValid())
        return std::nullopt;
    const auto parts = text.split(u'-');
    if (parts.size() != 3 || parts[0].size() > 9 || parts[1].size() > 2 || parts[2].size() > 2)
        return std::nullopt;
    for (QStringView p : parts)
        if (!isAsciiDigits(p))
            return std::nullopt;
    const int year = parts[0].toInt();
    const QDate day(year, parts[1].toInt(), parts[2].toInt());
    if (year < 1 || !day.isValid())
        return std::nullopt;
    // Midnight always exists in Pacific time (the clocks change at 2 a.m.).
    const QDateTime start(day, QTime(0, 0), m_zone);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

QString PacificDateFormatter::string(const QDateTime &instant) const
{
    if (!instant.isValid() || !m_zone.isValid())
        return {};
    const QDate day = instant.toTimeZone(m_zone).date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

namespace {
// The Pacific zone is read from the time-zone database once for the whole
// process: expiry rules run for every offer of every list, sort and filter,
// often on workers. A formatter is only read after it is built, and reading
// a QTimeZone from several threads at once is safe.
const PacificDateFormatter &sharedPacificDateFormatter()
{
    static const PacificDateFormatter formatter;
    return formatter;
}
} // namespace

PacificDateFormatter pacificDateFormatter() { return sharedPacificDateFormatter(); }

bool isValidExpirationDate(QStringView text)
{
    if (!hasDayShape(text))
        return false;
    const PacificDateFormatter &formatter = sharedPacificDateFormatter();
    const auto instant = formatter.date(text);
    return instant && formatter.string(*instant) == text;
}

QString expirationFormText(const QString &text)
{
    if (!isValidExpirationDate(text))
        return text;
    const QStringList parts = text.split(u'-');
    return parts[1] + u'/' + parts[2] + u'/' + parts[0];
}

std::optional<QString> expirationDateFromFormText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (isValidExpirationDate(trimmed))
        return trimmed;
    const QStringList parts = trimmed.split(u'/', Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    const QString &month = parts[0], &day = parts[1], &year = parts[2];
    if (month.size() < 1 || month.size() > 2 || day.size() < 1 || day.size() > 2 || year.size() != 4)
        return std::nullopt;
    for (const QString &piece : parts)
        for (QChar c : piece)
            if (!c.isNumber())
                return std::nullopt;
    // Digits of other scripts pass the check above but do not read here.
    bool ok[3] = {};
    const int m = month.toInt(&ok[0]), d = day.toInt(&ok[1]), y = year.toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || !isAsciiDigits(month) || !isAsciiDigits(day) || !isAsciiDigits(year))
        return std::nullopt;
    const QString result = QString::asprintf("%04d-%02d-%02d", y, m, d);
    if (!isValidExpirationDate(result))
        return std::nullopt;
    return result;
}

QString expirationDisplayText(const QString &text)
{
    if (!isValidExpirationDate(text))
        return text;
    const PacificDateFormatter &formatter = sharedPacificDateFormatter();
    const auto instant = formatter.date(text);
    if (!instant)
        return text;
    const QString shown = locale::formatDateTime(*instant, formatter.timeZone(), locale::DateStyle::abbreviated,
                                                 locale::TimeStyle::none);
    return shown.isEmpty() ? text : shown;
}

// ---- operations of the details record ------------------------------------

namespace {

std::optional<QDateTime> pacificExpirationInstant(const QString &day, bool appDownload)
{
    const PacificDateFormatter &formatter = sharedPacificDateFormatter();
    const auto start = formatter.date(day);
    if (!start || formatter.string(*start) != day)
        return std::nullopt;
    if (appDownload) {
        // App-download codes stay valid to the next local midnight (23 or
        // 25 hours later across a daylight-saving change).
        const QDateTime next = start->toTimeZone(formatter.timeZone()).addDays(1);
        if (!next.isValid())
            return std::nullopt;
        return next;
    }
    return start;
}

} // namespace

std::optional<QDateTime> WharfenPromoDetails::expirationDate() const
{
    if (!expiresOn)
        return std::nullopt;
    // Each day is worked out through the time-zone database once per thread:
    // the sidebar sizes, sorts and filters by the expiry of every offer, and
    // a workspace's offers share a few dozen days. The instants depend on
    // nothing else, so a kept one is the one worked out again.
    const bool appDownload = productKind == u"app";
    thread_local QHash<QString, std::optional<QDateTime>> keptInstants[2];
    QHash<QString, std::optional<QDateTime>> &kept = keptInstants[appDownload ? 1 : 0];
    if (const auto found = kept.constFind(*expiresOn); found != kept.constEnd())
        return *found;
    if (kept.size() >= 4096)
        kept.clear();
    const std::optional<QDateTime> instant = pacificExpirationInstant(*expiresOn, appDownload);
    kept.insert(*expiresOn, instant);
    return instant;
}

bool WharfenPromoDetails::requiresExpiration() const
{
    if (codeKind == u"custom")
        return false;
    const auto kind = fromRawValue<AppleIAPType>(productKind);
    if (!kind || *kind == AppleIAPType::unspecified)
        return false;
    if (environment == u"sandbox")
        return *kind == AppleIAPType::autoRenewableSubscription;
    return true;
}

std::optional<QString> WharfenPromoDetails::missingExpirationMessage() const
{
    if (requiresExpiration() && (!expiresOn || expiresOn->trimmed().isEmpty()))
        return QStringLiteral(
            "Enter the expiration date shown in App Store Connect. Apple requires one for this code type.");
    return std::nullopt;
}

QString WharfenPromoDetails::expirationGuidance() const
{
    if (codeKind == u"custom")
        return QStringLiteral("Apple allows custom codes with no end date. If this batch has an expiration, enter "
                              "the exact date from App Store Connect.");
    if (productKind == u"app" && environment != u"sandbox")
        return QStringLiteral("Apple app-download promo codes expire four weeks after generation. Enter the actual "
                              "expiration from App Store Connect; importing does not restart that period.");
    if (requiresExpiration())
        return QStringLiteral("Apple requires an expiration for these one-time codes, up to six months after "
                              "creation. Enter the exact date from App Store Connect; do not calculate it from the "
                              "import date.");
    if (environment == u"sandbox")
        return QStringLiteral("Apple allows these Sandbox test codes without an expiration. If one was set, enter "
                              "the date from App Store Connect.");
    return QStringLiteral("Choose what the code unlocks to see Apple's expiration requirement. Enter a known "
                          "expiration even when the code type is not specified.");
}

bool WharfenPromoDetails::isRedeemableNow(const QDateTime &now) const
{
    if (environment == u"sandbox")
        return false;
    const auto end = expirationDate();
    return !end || now < *end;
}

std::optional<QUrl> WharfenPromoDetails::redemptionURL(const QString &code, const std::optional<QString> &appStoreId,
                                                       const QDateTime &now) const
{
    if (environment == u"sandbox")
        return std::nullopt;
    if (const auto end = expirationDate(); end && now >= *end)
        return std::nullopt;
    // Values are percent-encoded strictly (every reserved character,
    // "+" and "&" among them), so any code reads back unchanged.
    const auto item = [](const char *name, const QString &value) {
        return QString::fromLatin1(name) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QString query;
    if (productKind == u"app") {
        query = item("code", code);
    } else if (isInAppPurchaseKind(productKind) && appStoreId && !appStoreId->trimmed().isEmpty()) {
        // An empty App Store id would make a link that cannot work.
        query = item("ctx", QStringLiteral("offercodes")) + u'&' + item("id", *appStoreId) + u'&' + item("code", code);
    } else {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(endpoints::redemptionHost());
    url.setPath(QStringLiteral("/redeem"));
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace kippet
