#pragma once

// The sidebar's filters: by star, by whether an app's offers hold codes, and
// whether hidden apps are listed too. Each member of each workspace on each
// server keeps their own filters in the settings, under a key made of
// length-prefixed parts so that no two accounts can share one. Signing out
// deletes nothing; signing in again brings the filters back.

#include "memberauth/MemberAuthRecords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace kippet {

class WharfenSyncController;

enum class KippetStarFilter { all, starred, notStarred };
enum class KippetPromoFilter { all, withCodes, withoutCodes };

// Every case in declaration order.
QList<KippetStarFilter> allStarFilters();
QList<KippetPromoFilter> allPromoFilters();
// The stored raw value ("notStarred") and the menu title ("Not starred").
QString rawValue(KippetStarFilter filter);
QString rawValue(KippetPromoFilter filter);
QString title(KippetStarFilter filter);
QString title(KippetPromoFilter filter);
// The case of a raw value; none for any other text.
std::optional<KippetStarFilter> starFilterFromRaw(const QString &raw);
std::optional<KippetPromoFilter> promoFilterFromRaw(const QString &raw);

struct KippetAppFilters {
    KippetStarFilter stars = KippetStarFilter::all;
    KippetPromoFilter promos = KippetPromoFilter::all;
    bool showHiddenApps = false;

    bool operator==(const KippetAppFilters &) const = default;
    // Any field differs from its default.
    bool isActive() const { return *this != KippetAppFilters{}; }
};

// {"stars": ..., "promos": ..., "showHiddenApps": ...}, always all three.
QByteArray encodeAppFilters(const KippetAppFilters &filters);
// Missing keys take their defaults; a value of the wrong type, a raw value
// that names no case, or bytes that are no JSON object give none.
std::optional<KippetAppFilters> decodeAppFilters(const QByteArray &bytes);

// "<scheme>://<host>:<port>", scheme and host lower-cased, "https" for a URL
// without a scheme and port 443 for one without a port.
QString appFiltersServerKey(const QUrl &baseURL);
// "kippet.appFilters.v2." followed by the server, the workspace and the
// member, each as <UTF-8 byte count>:<text> (a "." after the server part).
QString appFiltersStorageKey(const QString &memberID, const QString &workspaceID, const QUrl &baseURL);
// The key of the session's account; none without a session.
std::optional<QString> appFiltersStorageKey(const std::optional<memberauth::WharfenMemberSession> &session);
// The storage key as a settings key: QSettings reads "/" and "\" as group
// separators, so those (and the escape character "%") are percent-encoded
// and the key stays one entry.
QString appFiltersSettingsKey(const QString &storageKey);

// The stored record of the account, or the defaults when nothing (readable)
// is stored.
KippetAppFilters loadAppFilters(const QString &memberID, const QString &workspaceID, const QUrl &baseURL,
                                QSettings &settings);
KippetAppFilters loadAppFilters(const std::optional<memberauth::WharfenMemberSession> &session, QSettings &settings);
// Replaces what is stored under the account's key.
void saveAppFilters(const KippetAppFilters &filters, const QString &storageKey, QSettings &settings);

// The titles of the active filters joined by " · " ("Starred · Hidden apps
// shown"); empty for the defaults.
QString filterSummary(const KippetAppFilters &filters);

// The sidebar's filters for the signed-in account. Follows the sync
// controller's session: a new account (or a sign-out) loads that account's
// stored filters (the defaults without a session), and every change is
// stored at once under the current account's key (nothing without one).
class SidebarFilters : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY filtersChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY filtersChanged)
    Q_PROPERTY(QString menuSymbol READ menuSymbol NOTIFY filtersChanged)

public:
    using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;

    static const QString helpText;

    // `settings` opens the settings store for each read or write (the
    // application's defaults unless a test hands in another).
    explicit SidebarFilters(WharfenSyncController *sync, SettingsFactory settings = {}, QObject *parent = nullptr);

    const KippetAppFilters &filters() const { return m_filters; }
    // Stores the new record when it differs.
    void setFilters(const KippetAppFilters &filters);
    void setStars(KippetStarFilter stars);
    void setPromos(KippetPromoFilter promos);
    void setShowHiddenApps(bool show);
    // Back to the defaults ("Clear", "Clear Filters").
    void clear() { setFilters({}); }

    bool isActive() const { return m_filters.isActive(); }
    QString summary() const { return filterSummary(m_filters); }
    // The filter menu's symbol: filled while a filter is active.
    QString menuSymbol() const;
    // The key the filters are stored under now; none while signed out.
    const std::optional<QString> &storageKey() const { return m_key; }

Q_SIGNALS:
    void filtersChanged();

private:
    void followSession();
    void store();

    QPointer<WharfenSyncController> m_sync;
    SettingsFactory m_settings;
    std::optional<QString> m_key;
    KippetAppFilters m_filters;
};

} // namespace kippet
