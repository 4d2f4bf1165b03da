#pragma once

// The built-in release notes that the What's New sheet shows.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kippet::appinfo {

// One line of release notes; its title is its identity.
struct WhatsNewItem {
    QString symbol; // symbol shown beside the line
    QString title;
    QString detail;

    QString id() const { return title; }
    friend bool operator==(const WhatsNewItem &, const WhatsNewItem &) = default;
};

// The notes of one release; its version is its identity.
struct WhatsNewEntry {
    QString version; // normalized version
    QString summary;
    QList<WhatsNewItem> items; // in display order

    QString id() const { return version; }
    friend bool operator==(const WhatsNewEntry &, const WhatsNewEntry &) = default;
};

size_t qHash(const WhatsNewItem &item, size_t seed = 0) noexcept;
size_t qHash(const WhatsNewEntry &entry, size_t seed = 0) noexcept;

// Settings key under which the shell notes the version whose notes were seen.
inline constexpr const char *whatsNewLastSeenVersionKey = "kippet.whatsNewLastSeenVersion";

// This build's short version, "0" when the build has none.
QString currentShortVersion();
// The version key: "1.0" as it is; otherwise the first two non-empty
// dot-separated pieces joined with ".".
QString normalizedVersion(const QString &version);
// The catalog's entry for a version's key, or nothing.
std::optional<WhatsNewEntry> whatsNewEntry(const QString &version);

} // namespace kippet::appinfo
