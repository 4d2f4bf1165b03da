#pragma once

// Where this installation keeps its offline files: one folder and this
// device's id. A plain value; the sync controller hands copies to the
// code-generation controller and the availability coordinator, whose files
// lie next to the offline snapshots.
//
// Files are named by a SHA-256 digest of the account's ids and this device's
// id, written with owner-only permissions in an owner-only folder, replaced
// atomically, and read back with a size limit. The writer keeps to the same
// limit: a snapshot the reader would refuse is never written.

#include <QString>

#include <optional>

class QSettings;

namespace kippet {

struct WharfenOfflineSnapshot;
struct WharfenSnapshotText;
struct WharfenImportHistoryResetIntent;
namespace memberauth {
struct WharfenMemberSession;
}

struct WharfenOfflineStore {
    // The setting that keeps this device's id.
    static inline const QString deviceIDKey = QStringLiteral("kippet.promoDeviceID");
    // No offline file is written or read past this many bytes (room for
    // several million saved codes); a larger one is unreadable.
    static constexpr qint64 readLimit = qint64(1024) * 1024 * 1024;

    // Absolute path of the folder that holds every offline file.
    QString root;
    // This device's id (the text form of a UUID), sent as "deviceId".
    QString deviceID;
    // Set when a new device id could not be kept in the settings: files
    // named with it would be lost at the next launch, so nothing is saved
    // and the controller shows this as its offline-storage error.
    std::optional<QString> deviceIDError;
    // The limit this store keeps to when it writes and reads: readLimit
    // unless a test sets a smaller one.
    qint64 sizeLimit = readLimit;

    bool operator==(const WharfenOfflineStore &) const = default;

    // Why a save that would pass sizeLimit wrote nothing.
    static inline const QString tooLargeMessage =
        QStringLiteral("Offline codes could not be saved: there are more than this device can keep. Return codes you "
                       "no longer need, then try again.");
    static inline const QString deviceIDNotKeptMessage =
        QStringLiteral("This device\u2019s id could not be saved in Kippet\u2019s settings, so offline codes cannot be "
                       "kept. Make the settings file writable, then quit and reopen Kippet.");

    // The store of this installation: `root`, or the application-data
    // folder's "OfflinePromos" (an earlier installation's folder is moved
    // there first, see carryOverRoot); the device id kept in `settings`,
    // made (upper-case UUID) and written back when the stored value is
    // missing or not a UUID. A new id that the settings could not write sets
    // deviceIDError.
    static WharfenOfflineStore make(const std::optional<QString> &root, QSettings &settings);
    static QString defaultRoot();
    // Where earlier installations kept offline files: the application-data
    // folder's "Wharfen Kippet/OfflinePromos".
    static QString earlierDefaultRoot();
    // The folder to use: `root`, after moving the folder `earlier` (a real
    // folder, not a link) there when nothing is at `root` yet; `earlier`
    // itself when that move fails, so its files are still read.
    static QString carryOverRoot(const QString &earlier, const QString &root);

    // The account's snapshot file: 64 hex digits of SHA-256 over workspace
    // id, NUL, member id, NUL, device id; then ".json".
    QString fileURL(const QString &memberID, const QString &workspaceID) const;
    // Writes the snapshot atomically (mode 0600, folder 0700). Throws the
    // file system's error, or WharfenPromoAPIError (status 0) with
    // deviceIDError while that is set, or with tooLargeMessage when the text
    // is larger than sizeLimit (nothing is written then); so does
    // saveHistoryReset. With
    // `kept`, the texts of unchanged apps and hand-outs of the last write
    // through it are reused (see WharfenSnapshotText).
    void save(const WharfenOfflineSnapshot &snapshot, const QString &memberID, const QString &workspaceID,
              WharfenSnapshotText *kept = nullptr) const;
    // The snapshot, or none when the account has no file. Throws when the
    // file cannot be read, is larger than sizeLimit or does not decode.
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
