/*
 * Holds the release notes in code and finds them by a shortened version key. A full version passes
 * through normalizedVersion(), so patch releases share the notes of their major and minor version.
 * The hash functions let items and entries serve as keys in Qt's hash containers.
 */
#include "appinfo/WhatsNew.h"

#include "platform/BuildInfo.h"

#include <QHashFunctions>
#include <QStringList>

namespace kippet::appinfo {

// Covers the same three fields that the defaulted operator== compares, not just id(). A field
// added to the struct belongs here too, or items that differ only in it will share a hash.
size_t qHash(const WhatsNewItem &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.symbol, item.title, item.detail);
}

size_t qHash(const WhatsNewEntry &entry, size_t seed) noexcept
{
    size_t h = qHashMulti(seed, entry.version, entry.summary);
    for (const WhatsNewItem &item : entry.items)
        h = qHash(item, h); // order matters: each item folds into the previous hash
    return h;
}

QString currentShortVersion()
{
    const QString version = QStringLiteral(KIPPET_APP_VERSION);
    // The fallback "0" matches no entry in whatsNewEntry(), so a build without a version has no
    // notes.
    return version.isEmpty() ? QStringLiteral("0") : version;
}

QString normalizedVersion(const QString &version)
{
    if (version == QLatin1String("1.0"))
        return version;
    // Skipping empty parts makes "1..4" into "1.4". mid() accepts a shorter list, so "2" stays "2"
    // and an empty string stays empty, while "1.0.3" becomes "1.0".
    const QStringList pieces = version.split(u'.', Qt::SkipEmptyParts);
    return pieces.mid(0, 2).join(u'.');
}

std::optional<WhatsNewEntry> whatsNewEntry(const QString &version)
{
    // "1.0.7" finds this entry; "1.1" and a bare "1" do not, since no missing zero is filled in.
    if (normalizedVersion(version) != QLatin1String("1.0"))
        return std::nullopt;
    return WhatsNewEntry{
        QStringLiteral("1.0"),
        QStringLiteral("Generate, share and hand out App Store promo codes for every app in your Wharfen account."),
        {
            {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("Generate in one tap"),
             QStringLiteral("Pick an app and Kippet fills in the offer, count and expiry. Change anything, or just tap Generate.")},
            {QStringLiteral("clock"), QStringLiteral("Follow activation"),
             QStringLiteral("New codes show a countdown while Apple activates them, and Kippet checks the batch for you.")},
            {QStringLiteral("calendar.badge.clock"), QStringLiteral("Expiry everywhere"),
             QStringLiteral("Codes stop working on their expiry date in Kippet, in Wharfen and on your Promo Page.")},
            {QStringLiteral("square.and.arrow.down"), QStringLiteral("Import Apple CSVs"),
             QStringLiteral("Drop in one or several files, check each matched offer, and publish them to Wharfen.")},
            {QStringLiteral("qrcode"), QStringLiteral("Hand out in person"),
             QStringLiteral("Show a QR code to scan, then mark that code handed out.")},
            {QStringLiteral("iphone.and.arrow.forward"), QStringLiteral("Work offline"),
             QStringLiteral("Codes wait on your device. Handouts sync with Wharfen when you're back online.")},
            {QStringLiteral("envelope"), QStringLiteral("Send a batch"),
             QStringLiteral("Pick codes across several offers, copy one message, and mark them all handed out.")},
        },
    };
}

} // namespace kippet::appinfo
