#pragma once

// Small state files under the application-data folder: written atomically
// with owner-only permissions, read back with a byte limit.

#include "platform/PlatformError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace kippet::statefile {

// Thrown by readBounded when the file holds more bytes than the limit.
class TooLargeError : public std::exception {
public:
    explicit TooLargeError(qint64 limit) : m_limit(limit) {}
    qint64 limit() const { return m_limit; }
    const char *what() const noexcept override { return "file larger than its limit"; }

private:
    qint64 m_limit;
};

// The application-data folder (QStandardPaths::AppDataLocation), created
// with mode 0700 when missing. Throws PlatformError when it cannot be made.
QString applicationDataFolder();

// A folder below the application-data folder (e.g. "OfflinePromos"),
// created with mode 0700 when missing.
QString applicationDataSubfolder(const QString &relativePath);

// Creates the folder (and missing parents) with mode 0700. An existing
// folder is used only as itself: a symbolic link there is refused (posix
// code ELOOP), something else than a folder too (ENOTDIR); one that group or
// others may write to is narrowed to 0700 when this user owns it, else
// refused (EPERM). Throws PlatformError.
void ensurePrivateFolder(const QString &path);

// The path below the application-data folder, without creating anything;
// empty when the application-data folder is not known.
QString applicationDataPath(const QString &relativePath);

// Replaces the file's content in one step: the bytes go to a temporary file
// in the same folder, which gets mode 0600 and is flushed to disk before it
// is renamed over the old file; the folder is then flushed too, so the new
// name survives a power cut. Temporary files that earlier writes of the file
// left behind (the application stopped before their rename) are removed
// first. On any failure before the rename the old file is untouched and the
// temporary file removed; a failure to flush the folder is reported although
// the new content is in place. A symbolic link at path is refused (posix
// code ELOOP) and left as it is. Throws PlatformError.
void writeAtomically(const QString &path, const QByteArray &bytes);
// The same with the content given as consecutive pieces (written with
// writev, without joining them first).
void writeAtomically(const QString &path, const QList<QByteArray> &pieces);

// Whether readBounded goes through a symbolic link at the path: never for
// the application's own files; for a file of the system, which may well be
// a link (such as /etc/os-release), it may.
enum class Links { refuse, follow };

// Reads the whole file, never more than limit + 1 bytes. Throws
// TooLargeError when the file is larger than limit, PlatformError when it
// cannot be read (a missing file has the posix code ENOENT, a refused
// symbolic link ELOOP, anything but a regular file, such as a pipe, EINVAL).
// Never waits for a writer.
QByteArray readBounded(const QString &path, qint64 limit, Links links = Links::refuse);

// True when path itself (not what it points to) is a symbolic link, dangling
// or not.
bool isSymbolicLink(const QString &path);

// What tells a file's present state without reading it: the file itself
// (device and inode), its size, and the times of its last change of content
// and of any change at all. Writing or replacing the file, even with the
// same bytes, gives another stamp.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};
// The stamp of the regular file at path (not following a symbolic link);
// nullopt when there is none or it cannot be looked at.
std::optional<FileStamp> stampOf(const QString &path);

// Creates a new, empty file with mode 0600; fails when anything, a symbolic
// link included, already exists at path. Throws PlatformError.
void createPrivateFile(const QString &path);

// Removes the file; a missing file is not an error. Throws PlatformError.
void removeFile(const QString &path);

} // namespace kippet::statefile
