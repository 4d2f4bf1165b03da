/*
 * Turns an account into file paths under one root and moves records between those files and
 * memory. A store starts in make, which settles the folder and then the device id; the paths
 * depend on both, so a change to either leaves earlier files unfound. Snapshots and history resets
 * share readIfPresent and writeFile, which apply the size limit to both kinds. A caller that saves
 * snapshots repeatedly can pass a WharfenSnapshotText, which carries encoded texts and a record of
 * the last write from one save to the next.
 */
#include "sync/WharfenOfflineStore.h"

#include "api/WharfenPromoAPIError.h"
#include "api/records/ImportHistoryRecords.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/Uuid.h"
#include "platform/json/JsonReader.h"
#include "platform/storage/StateFile.h"
#include "sync/StateFileNames.h"
#include "sync/records/OfflineSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kippet {

namespace {

// The whole file, or none when it does not exist; anything larger than the
// store's limit throws TooLargeError.
std::optional<QByteArray> readIfPresent(const WharfenOfflineStore &store, const QString &path)
{
    try {
        return statefile::readBounded(path, store.sizeLimit);
    } catch (const PlatformError &error) {
        // Only a missing file counts as "none". Other errors, such as a denied permission, pass
        // on, so that a file that cannot be read is not taken for an account without one.
        if (error.is(PlatformError::posixDomain, ENOENT))
            return std::nullopt;
        throw;
    }
}

// Both refusals come before the disk is touched, so a file already at `path` stays as it was.
void writeFile(const WharfenOfflineStore &store, const QString &path, const QList<QByteArray> &bytes)
{
    // Named with a device id that the next launch will not know: refused.
    if (store.deviceIDError)
        throw WharfenPromoAPIError(0, *store.deviceIDError);
    // Larger than the reader takes: writing it would leave a file that the
    // next launch refuses, in place of one it can read.
    qint64 size = 0;
    for (const QByteArray &piece : bytes)
        size += piece.size();
    // A text of exactly sizeLimit bytes still passes.
    if (size > store.sizeLimit) {
        qWarning("An offline file of %lld bytes was not written: the limit is %lld bytes.", size, store.sizeLimit);
        throw WharfenPromoAPIError(0, WharfenOfflineStore::tooLargeMessage);
    }
    statefile::ensurePrivateFolder(store.root);
    statefile::writeAtomically(path, bytes);
}

// The same text, piece by piece; kept texts are the same piece, so mostly
// only their addresses are compared.
bool samePieces(const QList<QByteArray> &a, const QList<QByteArray> &b)
{
    // Pieces are compared one by one, so the same text cut elsewhere ("ab", "cd" against "abc",
    // "d") counts as different. That costs one needless write, never a missed one.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return false;
        // The sizes are equal here, so the same address means the same bytes, and the contents are
        // compared only when the addresses differ.
        if (a[i].constData() != b[i].constData() && a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

WharfenOfflineStore WharfenOfflineStore::make(const std::optional<QString> &root, QSettings &settings)
{
    WharfenOfflineStore store;
    // A root given by the caller is used as it is; only the default one takes over an earlier
    // folder.
    store.root = root ? *root : carryOverRoot(earlierDefaultRoot(), defaultRoot());
    const QString stored = settings.value(deviceIDKey).toString();
    if (uuid::isUuidText(stored)) {
        // Kept exactly as stored, without changing its case: the text goes into the file name
        // digests, so another spelling would name other files.
        store.deviceID = stored;
    } else {
        store.deviceID = uuid::newId();
        settings.setValue(deviceIDKey, store.deviceID);
        settings.sync();
        // Checks the status after sync and reads the value back. A failure does not throw: the
        // store is still returned, with deviceIDError set, and its writes are refused later.
        if (settings.status() != QSettings::NoError || settings.value(deviceIDKey).toString() != store.deviceID) {
            qWarning("The new device id could not be saved in the settings (status %d).", int(settings.status()));
            store.deviceIDError = deviceIDNotKeptMessage;
        }
    }
    return store;
}

QString WharfenOfflineStore::defaultRoot()
{
    return statefile::applicationDataPath(QStringLiteral("OfflinePromos"));
}

QString WharfenOfflineStore::earlierDefaultRoot()
{
    return statefile::applicationDataPath(QStringLiteral("Wharfen Kippet/OfflinePromos"));
}

QString WharfenOfflineStore::carryOverRoot(const QString &earlier, const QString &root)
{
    if (earlier.isEmpty() || root.isEmpty())
        return root;
    // lstat does not follow links, so a link at `earlier` fails the folder test and is left alone.
    struct stat st {};
    if (::lstat(QFile::encodeName(earlier).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return root; // nothing there, or not a folder of ours
    // Only ENOENT proves that `root` is free. Any other failure, such as EACCES, counts as
    // occupied, so nothing is moved onto a path that could not be examined.
    if (::lstat(QFile::encodeName(root).constData(), &st) == 0 || errno != ENOENT) {
        qWarning("Offline files of an earlier installation are left in %s.", qPrintable(earlier));
        return root;
    }
    // This also fails when the two paths lie on different file systems. The files then stay in use
    // where they are, and a later launch tries again while `root` is still absent.
    if (::rename(QFile::encodeName(earlier).constData(), QFile::encodeName(root).constData()) != 0) {
        qWarning("Could not move the offline files of an earlier installation: %s", std::strerror(errno));
        return earlier;
    }
    // The earlier folder's parent held nothing else; it goes when empty.
    ::rmdir(QFile::encodeName(QFileInfo(earlier).absolutePath()).constData());
    return root;
}

QString WharfenOfflineStore::fileURL(const QString &memberID, const QString &workspaceID) const
{
    // The separator keeps the ids apart: without it workspace "ab" with member "c" and workspace
    // "a" with member "bc" would share a file. The workspace comes first, although the member is
    // the first parameter.
    const QChar nul(u'\0');
    return QDir(root).filePath(sha256Hex(workspaceID + nul + memberID + nul + deviceID) + QStringLiteral(".json"));
}

QList<QByteArray> encodeOfflineSnapshotPieces(const WharfenOfflineSnapshot &snapshot, WharfenSnapshotText &kept)
{
    json::TextWriter w;
    // The callback returns true when it has written the value itself and false to leave it to the
    // ordinary writer. It chooses by type alone, so a second member of either list type would go
    // through the same kept texts.
    json::writeRecordWith(w, snapshot, [&kept](json::TextWriter &out, const auto &value) {
        using Member = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Member, QList<WharfenHandoff>>) {
            kept.handoffs.write(out, value);
            return true;
        } else if constexpr (std::is_same_v<Member, QList<WharfenPromoProduct>>) {
            kept.products.write(out, value);
            return true;
        } else {
            return false;
        }
    });
    return w.takePieces();
}

// With `kept`, its texts are used as in save, but kept->written is left alone because no file is
// involved.
QByteArray encodeOfflineSnapshot(const WharfenOfflineSnapshot &snapshot, WharfenSnapshotText *kept)
{
    if (!kept)
        return json::writeBytes(snapshot);
    QByteArray whole;
    for (const QByteArray &piece : encodeOfflineSnapshotPieces(snapshot, *kept))
        whole.append(piece);
    return whole;
}

void WharfenOfflineStore::save(const WharfenOfflineSnapshot &snapshot, const QString &memberID,
                               const QString &workspaceID, WharfenSnapshotText *kept) const
{
    const QString path = fileURL(memberID, workspaceID);
    if (!kept) {
        writeFile(*this, path, {json::writeBytes(snapshot)});
        return;
    }
    // With kept texts, the file is written from the pieces as they are; a
    // sync that brought nothing new leaves the file it wrote last as it is.
    QList<QByteArray> pieces = encodeOfflineSnapshotPieces(snapshot, *kept);
    // writeFile makes the same check, but the shortcut below can return without reaching it and
    // would hide the error.
    if (deviceIDError)
        throw WharfenPromoAPIError(0, *deviceIDError);
    // Emptied before the write, so that if writeFile throws no record of an older write remains
    // and the next save writes in full.
    const std::optional<WharfenSnapshotText::Written> written = std::exchange(kept->written, std::nullopt);
    // The path is compared because `kept` may last have served another account, and the stamp
    // because the file may have been changed or removed since.
    if (written && written->path == path && samePieces(written->pieces, pieces)
        && statefile::stampOf(path) == written->stamp) {
        kept->written = written;
        return;
    }
    writeFile(*this, path, pieces);
    // Without a stamp the record stays empty, and the next save writes again instead of trusting
    // an unknown file.
    if (const std::optional<statefile::FileStamp> stamp = statefile::stampOf(path))
        kept->written = WharfenSnapshotText::Written{path, std::move(pieces), *stamp};
}

std::optional<WharfenOfflineSnapshot> WharfenOfflineStore::load(const QString &memberID,
                                                                const QString &workspaceID) const
{
    auto bytes = readIfPresent(*this, fileURL(memberID, workspaceID));
    if (!bytes)
        return std::nullopt;
    // Read straight into the records: no tree of JSON values is built.
    WharfenOfflineSnapshot snapshot = json::read<WharfenOfflineSnapshot>(*bytes);
    return snapshot;
}

void WharfenOfflineStore::remove(const QString &memberID, const QString &workspaceID) const
{
    statefile::removeFile(fileURL(memberID, workspaceID));
}

QString WharfenOfflineStore::historyResetURL(const memberauth::WharfenMemberSession &session) const
{
    const QChar nul(u'\0');
    // Unlike the snapshot's name, this one includes the service's address, so the same ids at two
    // services have separate requests.
    const QString text = session.baseURL.toString(QUrl::FullyEncoded) + nul + session.identity.workspaceID + nul
                         + session.identity.memberID + nul + deviceID;
    return QDir(root).filePath(QStringLiteral("history-reset-") + sha256Hex(text) + QStringLiteral(".json"));
}

void WharfenOfflineStore::saveHistoryReset(const WharfenImportHistoryResetIntent &intent,
                                           const memberauth::WharfenMemberSession &session) const
{
    // Passed as a single piece and written each time; the shortcut for unchanged content exists
    // only for snapshots.
    writeFile(*this, historyResetURL(session), {json::encodeBytes(intent)});
}

std::optional<WharfenImportHistoryResetIntent>
WharfenOfflineStore::loadHistoryReset(const memberauth::WharfenMemberSession &session) const
{
    const auto bytes = readIfPresent(*this, historyResetURL(session));
    if (!bytes)
        return std::nullopt;
    return json::decode<WharfenImportHistoryResetIntent>(*bytes);
}

void WharfenOfflineStore::deleteHistoryReset(const memberauth::WharfenMemberSession &session) const
{
    // Removal does not go through writeFile, so a set deviceIDError does not block it.
    statefile::removeFile(historyResetURL(session));
}

} // namespace kippet
