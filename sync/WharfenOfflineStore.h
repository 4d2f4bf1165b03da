#pragma once

// Where this installation keeps its offline files: one folder and this
// device's id. A plain value; the sync controller hands copies to the
// code-generation controller and the availability coordinator, whose files
// lie next to the offline snapshots.
//
// Files are named by a SHA-256 digest of the account's ids and this device's
// id, written with owner-only permissions in an owner-only folder, replaced
// atomically, and read back with a size limit.

#include <QString>

#include <optional>

class QSettings;

namespace kippet {

struct WharfenOfflineSnapshot;
struct WharfenImportHistoryResetIntent;
namespace memberauth {
struct WharfenMemberSession;
}

struct WharfenOfflineStore {
    // The setting that keeps this device's id.
    static inline const QString deviceIDKey = QStringLiteral("kippet.promoDeviceID");
    // No offline file is read past this many bytes; a larger one is unreadable.
    static constexpr qint64 readLimit = qint64(256) * 1024 * 1024;

    // Absolute path of the folder that holds every offline file.
    QString root;
    // This device's id (the text form of a UUID), sent as "deviceId".
    QString deviceID;

    bool operator==(const WharfenOfflineStore &) const = default;

    // The store of this installation: `root`, or the application-data
    // folder's "Wharfen Kippet/OfflinePromos"; the device id kept in
    // `settings`, made (upper-case UUID) and written back when the stored
    // value is missing or not a UUID. Creates nothing on disk.
    static WharfenOfflineStore make(const std::optional<QString> &root, QSettings &settings);
    static QString defaultRoot();

    // The account's snapshot file: 64 hex digits of SHA-256 over workspace
    // id, NUL, member id, NUL, device id; then ".json".
    QString fileURL(const QString &memberID, const QString &workspaceID) const;
    // Writes the snapshot atomically (mode 0600, folder 0700). Throws the
    // file system's error.
    void save(const WharfenOfflineSnapshot &snapshot, const QString &memberID, const QString &workspaceID) const;
    // The snapshot, or none when the account has no file. Throws when the
    // file cannot be read, is larger than readLimit or does not decode.
    std::optional<WharfenOfflineSnapshot> load(const QString &memberID, const QString &workspaceID) const;
    // Removes the snapshot file when there is one.
    void remove(const QString &memberID, const QString &workspaceID) const;

    // The saved history-reset request of the session's account and service.
    QString historyResetURL(const memberauth::WharfenMemberSession &session) const;
    void saveHistoryReset(const WharfenImportHistoryResetIntent &intent,
                          const memberauth::WharfenMemberSession &session) const;
    // The saved request, or none; throws like load().
    std::optional<WharfenImportHistoryResetIntent>
    loadHistoryReset(const memberauth::WharfenMemberSession &session) const;
    void deleteHistoryReset(const memberauth::WharfenMemberSession &session) const;
};

} // namespace kippet
