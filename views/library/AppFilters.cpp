/*
 * Turns filter choices into a small JSON record in QSettings and keeps it in step with the
 * signed-in account. Static tables tie the enum cases to stored names and menu titles, and the
 * encoder, decoder and title functions read them. SidebarFilters holds the current record: a
 * session change gives a new key, the record under it is loaded, and setFilters takes it over.
 * User changes pass through the same setFilters, which compares, stores and then signals.
 */
#include "views/library/AppFilters.h"

#include "sync/WharfenSyncController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>

namespace kippet {

namespace {

// One case of a filter enumeration, in declaration order.
template <typename Filter>
struct FilterCase {
    Filter filter;
    // Written into the settings and matched exactly on reading, case included, so renaming one
    // makes records that hold the old name undecodable.
    const char *raw;
    const char *title;
};

constexpr FilterCase<KippetStarFilter> starCases[] = {{KippetStarFilter::all, "all", "All apps"},
                                                      {KippetStarFilter::starred, "starred", "Starred"},
                                                      {KippetStarFilter::notStarred, "notStarred", "Not starred"}};
constexpr FilterCase<KippetPromoFilter> promoCases[] = {
    {KippetPromoFilter::all, "all", "All apps"},
    {KippetPromoFilter::withCodes, "withCodes", "Has promo codes"},
    {KippetPromoFilter::withoutCodes, "withoutCodes", "No promo codes"}};

template <typename Filter, std::size_t N>
const FilterCase<Filter> &caseOf(const FilterCase<Filter> (&cases)[N], Filter filter)
{
    for (const auto &c : cases)
        if (c.filter == filter)
            return c;
    // Reached only by a value that no entry has, such as an integer cast to the enum. Both tables
    // start with "all", so keep that entry first.
    return cases[0];
}

template <typename Filter, std::size_t N>
std::optional<Filter> fromRaw(const FilterCase<Filter> (&cases)[N], const QString &raw)
{
    for (const auto &c : cases)
        if (raw == QLatin1String(c.raw))
            return c.filter;
    return std::nullopt;
}

template <typename Filter, std::size_t N>
QList<Filter> allOf(const FilterCase<Filter> (&cases)[N])
{
    QList<Filter> all;
    for (const auto &c : cases)
        all.append(c.filter);
    return all;
}

// The count keeps adjoining parts apart: workspace "ab" with member "c" gives "2:ab1:c", while "a"
// with "bc" gives "1:a2:bc". Bytes are counted, not characters, so "é" becomes "2:é".
QString lengthPrefixed(const QString &text) { return QString::number(text.toUtf8().size()) + u':' + text; }

std::unique_ptr<QSettings> applicationSettings() { return std::make_unique<QSettings>(); }

} // namespace

QList<KippetStarFilter> allStarFilters() { return allOf(starCases); }
QList<KippetPromoFilter> allPromoFilters() { return allOf(promoCases); }

QString rawValue(KippetStarFilter filter) { return QLatin1String(caseOf(starCases, filter).raw); }
QString rawValue(KippetPromoFilter filter) { return QLatin1String(caseOf(promoCases, filter).raw); }
QString title(KippetStarFilter filter) { return QLatin1String(caseOf(starCases, filter).title); }
QString title(KippetPromoFilter filter) { return QLatin1String(caseOf(promoCases, filter).title); }

std::optional<KippetStarFilter> starFilterFromRaw(const QString &raw)
{
    return fromRaw(starCases, raw);
}

std::optional<KippetPromoFilter> promoFilterFromRaw(const QString &raw)
{
    return fromRaw(promoCases, raw);
}

QByteArray encodeAppFilters(const KippetAppFilters &filters)
{
    const QJsonObject object{{QStringLiteral("stars"), rawValue(filters.stars)},
                             {QStringLiteral("promos"), rawValue(filters.promos)},
                             {QStringLiteral("showHiddenApps"), filters.showHiddenApps}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One bad field discards the whole record: a valid "stars" next to an unknown "promos" yields
// none, and loadAppFilters then uses the defaults for all three. A JSON null counts as present and
// fails the type check. Other keys are ignored.
std::optional<KippetAppFilters> decodeAppFilters(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    KippetAppFilters filters;
    if (const auto value = object.value(QStringLiteral("stars")); !value.isUndefined()) {
        const auto stars = value.isString() ? starFilterFromRaw(value.toString()) : std::nullopt;
        if (!stars)
            return std::nullopt;
        filters.stars = *stars;
    }
    if (const auto value = object.value(QStringLiteral("promos")); !value.isUndefined()) {
        const auto promos = value.isString() ? promoFilterFromRaw(value.toString()) : std::nullopt;
        if (!promos)
            return std::nullopt;
        filters.promos = *promos;
    }
    if (const auto value = object.value(QStringLiteral("showHiddenApps")); !value.isUndefined()) {
        if (!value.isBool())
            return std::nullopt;
        filters.showHiddenApps = value.toBool();
    }
    return filters;
}

// Only scheme, host and port count, so base URLs that differ just in their path share one record.
// Port 443 is filled in whatever the scheme, even for plain http.
QString appFiltersServerKey(const QUrl &baseURL)
{
    const QString scheme = baseURL.scheme().isEmpty() ? QStringLiteral("https") : baseURL.scheme().toLower();
    const int port = baseURL.port(443);
    return scheme + QStringLiteral("://") + baseURL.host().toLower() + u':' + QString::number(port);
}

QString appFiltersStorageKey(const QString &memberID, const QString &workspaceID, const QUrl &baseURL)
{
    return QStringLiteral("kippet.appFilters.v2.") + lengthPrefixed(appFiltersServerKey(baseURL)) + u'.'
        + lengthPrefixed(workspaceID) + lengthPrefixed(memberID);
}

std::optional<QString> appFiltersStorageKey(const std::optional<memberauth::WharfenMemberSession> &session)
{
    if (!session)
        return std::nullopt;
    return appFiltersStorageKey(session->identity.memberID, session->identity.workspaceID, session->baseURL);
}

QString appFiltersSettingsKey(const QString &storageKey)
{
    QString key;
    key.reserve(storageKey.size() + 8);
    for (const QChar c : storageKey) {
        if (c == u'%')
            key += QStringLiteral("%25");
        else if (c == u'/')
            key += QStringLiteral("%2F");
        else if (c == u'\\')
            key += QStringLiteral("%5C");
        else
            key += c;
    }
    return key;
}

KippetAppFilters loadAppFilters(const QString &memberID, const QString &workspaceID, const QUrl &baseURL,
                                QSettings &settings)
{
    const QVariant stored = settings.value(appFiltersSettingsKey(appFiltersStorageKey(memberID, workspaceID, baseURL)));
    if (!stored.isValid())
        return {};
    return decodeAppFilters(stored.toByteArray()).value_or(KippetAppFilters{});
}

KippetAppFilters loadAppFilters(const std::optional<memberauth::WharfenMemberSession> &session, QSettings &settings)
{
    if (!session)
        return {};
    return loadAppFilters(session->identity.memberID, session->identity.workspaceID, session->baseURL, settings);
}

void saveAppFilters(const KippetAppFilters &filters, const QString &storageKey, QSettings &settings)
{
    settings.setValue(appFiltersSettingsKey(storageKey), encodeAppFilters(filters));
}

QString filterSummary(const KippetAppFilters &filters)
{
    QStringList parts;
    if (filters.stars != KippetStarFilter::all)
        parts.append(title(filters.stars));
    if (filters.promos != KippetPromoFilter::all)
        parts.append(title(filters.promos));
    if (filters.showHiddenApps)
        parts.append(QStringLiteral("Hidden apps shown"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

// ---- SidebarFilters ----

const QString SidebarFilters::helpText = QStringLiteral("Show hidden apps and filter by stars or promo codes");

// A session may already exist with no signal to report it, hence the direct call to followSession.
// With a null controller the filters start at the defaults and are not stored.
SidebarFilters::SidebarFilters(WharfenSyncController *sync, SettingsFactory settings, QObject *parent)
    : QObject(parent), m_sync(sync), m_settings(settings ? std::move(settings) : SettingsFactory(applicationSettings))
{
    if (m_sync)
        connect(m_sync, &WharfenSyncController::sessionChanged, this, &SidebarFilters::followSession);
    followSession();
}

void SidebarFilters::followSession()
{
    const auto session = m_sync ? m_sync->session() : std::nullopt;
    const std::optional<QString> key = appFiltersStorageKey(session);
    // A session change that keeps member, workspace and server leaves the filters alone. Two
    // absent keys do not count as the same account, so a change from no session to no session
    // still resets to the defaults.
    if (key == m_key && m_key)
        return;
    // Must come before setFilters, which stores under m_key. With the old key still in place,
    // signing out would write the defaults over the account's record, and switching accounts would
    // write one account's filters into the other's.
    m_key = key;
    KippetAppFilters loaded;
    if (session) {
        const auto settings = m_settings();
        loaded = loadAppFilters(session, *settings);
    }
    // Stored again like any change, so bad data is replaced by what is shown.
    setFilters(loaded);
}

// Equal filters cause neither a write nor a signal. Otherwise the new record is in place and
// stored before the signal goes out, so a receiver such as FilterMenu::refresh reads current
// values.
void SidebarFilters::setFilters(const KippetAppFilters &filters)
{
    if (filters == m_filters)
        return;
    m_filters = filters;
    store();
    Q_EMIT filtersChanged();
}

void SidebarFilters::setStars(KippetStarFilter stars)
{
    KippetAppFilters next = m_filters;
    next.stars = stars;
    setFilters(next);
}

void SidebarFilters::setPromos(KippetPromoFilter promos)
{
    KippetAppFilters next = m_filters;
    next.promos = promos;
    setFilters(next);
}

void SidebarFilters::setShowHiddenApps(bool show)
{
    KippetAppFilters next = m_filters;
    next.showHiddenApps = show;
    setFilters(next);
}

QString SidebarFilters::menuSymbol() const
{
    return isActive() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                      : QStringLiteral("line.3.horizontal.decrease.circle");
}

void SidebarFilters::store()
{
    // While signed out a change lives in memory alone, and the next sign-in replaces it with that
    // account's filters.
    if (!m_key)
        return;
    const auto settings = m_settings();
    saveAppFilters(m_filters, *m_key, *settings);
}

} // namespace kippet

#include "moc_AppFilters.cpp"
