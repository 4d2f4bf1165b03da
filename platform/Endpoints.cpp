/*
 * Looks up service hosts and addresses by key. The accessors go through value(), which tries the
 * in-process override, then the stored setting, then the built-in default. Nothing is cached, so a
 * changed setting or override shows at the next call.
 */
#include "platform/Endpoints.h"

#include <QHash>
#include <QSettings>

namespace kippet::endpoints {

namespace {
QHash<QString, QString> &overrides()
{
    static QHash<QString, QString> values;
    return values;
}

QString value(const char *key, const char *fallback)
{
    const QString name = QString::fromLatin1(key);
    const auto it = overrides().constFind(name);
    if (it != overrides().constEnd())
        return it.value();
    // A setting that is missing or holds just spaces falls back to the default. Overrides are
    // returned above as given, without trimming.
    const QString stored = QSettings().value(name).toString().trimmed();
    return stored.isEmpty() ? QString::fromLatin1(fallback) : stored;
}
} // namespace

QString redemptionHost() { return value(redemptionHostKey, "apps.apple.com"); }
QString lookupHost() { return value(lookupHostKey, "itunes.apple.com"); }
QStringList acceptedRedemptionLinkHosts() { return {redemptionHost(), lookupHost()}; }
QString appStoreConnectHost() { return value(appStoreConnectHostKey, "appstoreconnect.apple.com"); }
QString serviceOrigin() { return value(serviceOriginKey, "https://wharfen.app"); }
QString adminHost() { return value(adminHostKey, "wharfen.app"); }
QString supportMailAddress() { return value(supportMailKey, "support@wharfen.app"); }

void setOverride(const char *key, const QString &v)
{
    // An empty value must remove the entry, since value() would otherwise return the empty text
    // instead of the setting.
    if (v.isEmpty())
        overrides().remove(QString::fromLatin1(key));
    else
        overrides().insert(QString::fromLatin1(key), v);
}

void clearOverrides() { overrides().clear(); }

} // namespace kippet::endpoints
