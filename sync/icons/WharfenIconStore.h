#pragma once

// The app icon cache: icons of the live app list kept on this device and in
// memory, so that the app list shows them offline too.
//
// On disk, one folder per account (named by iconScopeKey) below the root, and
// in it two record files per app, named by the SHA-256 of the app's id: the
// current record ("<hash>.icon") and the last good record from before the
// latest save ("<hash>.previous"), so a damaged or foreign icon file never
// hides a good earlier icon. A record is a JSON object holding the image
// bytes, where they came from and when; files are 0600 in 0700 folders and
// replaced atomically. Nothing ever deletes them: an account that signs in
// again finds its icons, and other accounts never see them.
//
// In memory, at most memoryLimit icons, the least recently used dropped
// first. The store belongs to the main thread and reads and writes files
// synchronously; readStoredIcon is the disk half of icon() on its own and
// may run on a worker.

#include "memberauth/MemberAuthRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kippet {

// The account scope of a session: the SHA-256 (lower-case hex) of the base
// URL's scheme and host in lower case and its port (443 when it names
// none), the workspace id and the member id. Two members, two workspaces or
// two service origins never share it.
QString iconScopeKey(const QUrl &baseURL, const QString &workspaceID, const QString &memberID);
QString iconScopeKey(const memberauth::WharfenMemberSession &session);

class WharfenIconStore {
public:
    struct Icon {
        QByteArray data;   // the image file as downloaded
        QString sourceURL; // the absolute text of the URL it was fetched from
        QDateTime savedAt; // when it was fetched and saved

        friend bool operator==(const Icon &, const Icon &) = default;
    };

    static constexpr int defaultMemoryLimit = 128;
    // Largest record file that is read, and largest source URL (UTF-8 bytes).
    static constexpr qint64 maximumRecordBytes = 2'800'000;
    static constexpr qsizetype maximumSourceURLBytes = 8192;
    static constexpr int recordVersion = 1;
    // The URL error of an icon or source URL that save refuses.
    static constexpr int cannotDecodeContentData = -1016;

    // root: the cache folder; none means the application-data folder's
    // "IconsV1". A memory limit below 1 counts as 1. Touches no file.
    explicit WharfenIconStore(std::optional<QString> root = std::nullopt, int memoryLimit = defaultMemoryLimit);

    // The saved icon of the app for the session's account: from memory, else
    // from the icon file, else from the previous file. Never fails.
    std::optional<Icon> icon(const QString &productID, const memberauth::WharfenMemberSession &session);

    // Checks the image and the source URL, writes the fallback copy and then
    // the new record, and keeps the icon in memory. Throws PlatformError: url
    // domain cannotDecodeContentData for an invalid image or an unacceptable
    // URL (nothing is written), urlDataLengthExceedsMaximum for a record too
    // large, and the file errors of creating the folder or writing.
    Icon save(const QByteArray &data, const QUrl &sourceURL, const QString &productID,
              const memberauth::WharfenMemberSession &session, const QDateTime &savedAt);

    // The icon stored on disk for the scope and app, without the memory;
    // none when neither file holds a valid record. Thread-safe.
    static std::optional<Icon> readStoredIcon(const QString &root, const QString &scopeKey, const QString &productID);

    // Keeps the icon in memory under the key as the most recent one.
    void remember(const Icon &icon, const QString &memoryKey);

    // The memory key of an app: scope key, "/", SHA-256 of the app's id.
    static QString memoryKey(const memberauth::WharfenMemberSession &session, const QString &productID);

    const QString &root() const { return m_root; }
    int memoryLimit() const { return m_memoryLimit; }
    // The memory keys, least recently used first.
    const QStringList &recent() const { return m_recent; }
    bool inMemory(const QString &memoryKey) const { return m_memory.contains(memoryKey); }

    // The two files of an app in a scope folder.
    static QString iconFilePath(const QString &root, const QString &scopeKey, const QString &productID);
    static QString previousFilePath(const QString &root, const QString &scopeKey, const QString &productID);

private:
    QString m_root;
    int m_memoryLimit;
    QHash<QString, Icon> m_memory;
    QStringList m_recent;
};

} // namespace kippet
