#include "platform/storage/StateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kippet::statefile {

namespace {
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

void ensurePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray native = nativePath(clean);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not open the folder %1").arg(clean));
        const QString parent = QFileInfo(clean).absolutePath();
        if (parent != clean && !QFileInfo(parent).isDir())
            ensurePrivateFolder(parent);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not create the folder %1").arg(clean));
    }
    // The folder itself, never what a link there points to: a link, or a
    // folder others may write to, would let them swap or read our files.
    if (isSymbolicLink(clean))
        throw PlatformError::fromErrno(ELOOP, QStringLiteral("Could not use the folder %1").arg(clean));
    FdCloser folder;
    folder.fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open the folder %1").arg(clean));
    if (::fstat(folder.fd, &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read the folder %1").arg(clean));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return;
    // Ours, made with a looser mode: narrow it. Anyone else's: refuse.
    if (st.st_uid != ::geteuid())
        throw PlatformError::fromErrno(EPERM, QStringLiteral("Others may write to the folder %1").arg(clean));
    if (::fchmod(folder.fd, 0700) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not protect the folder %1").arg(clean));
}

QString applicationDataFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw PlatformError(PlatformError::fileDomain, PlatformError::fileWriteUnknown,
                            QStringLiteral("The application data folder is not known."));
    ensurePrivateFolder(path);
    return path;
}

QString applicationDataPath(const QString &relativePath)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return path.isEmpty() ? QString() : QDir(path).filePath(relativePath);
}

QString applicationDataSubfolder(const QString &relativePath)
{
    const QString path = QDir(applicationDataFolder()).filePath(relativePath);
    ensurePrivateFolder(path);
    return path;
}

bool isSymbolicLink(const QString &path)
{
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void createPrivateFile(const QString &path)
{
    FdCloser file;
    file.fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create %1").arg(path));
    // The umask may have taken bits from the mode given to open.
    if (::fchmod(file.fd, 0600) != 0) {
        const int saved = errno;
        ::unlink(nativePath(path).constData());
        throw PlatformError::fromErrno(saved, QStringLiteral("Could not protect %1").arg(path));
    }
}

namespace {

// Temporary files of writes under way in this process, which are no
// leftovers even when two writes of one file overlap (a save on a worker).
// The lock is held while a temporary file is made and registered, and while
// leftovers are looked for and removed.
QMutex temporariesLock;
QSet<QByteArray> temporariesInUse;

// Makes the temporary file from the template (mkstemp) and registers it; the
// descriptor, or -1 with errno set.
int makeTemporary(QByteArray &pathTemplate)
{
    const QMutexLocker locker(&temporariesLock);
    const int fd = ::mkstemp(pathTemplate.data());
    if (fd >= 0)
        temporariesInUse.insert(pathTemplate);
    return fd;
}

struct TemporaryInUse {
    QByteArray path;
    ~TemporaryInUse()
    {
        const QMutexLocker locker(&temporariesLock);
        temporariesInUse.remove(path);
    }
};

// The temporary files of earlier writes of the file that never reached the
// rename (the application stopped half-way): ".<name>.XXXXXX" as mkstemp
// fills it in, regular files of this user only.
void removeLeftoverTemporaries(const QFileInfo &target)
{
    const QString prefix = QStringLiteral(".") + target.fileName() + QStringLiteral(".");
    const QDir folder(target.absolutePath());
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    const QMutexLocker locker(&temporariesLock);
    for (const QString &name : names) {
        const QStringView suffix = QStringView(name).mid(prefix.size());
        const bool generated = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return c.unicode() < 0x80 && std::isalnum(static_cast<unsigned char>(c.unicode()));
        });
        const QByteArray native = nativePath(folder.filePath(name));
        struct stat st {};
        if (generated && !temporariesInUse.contains(native) && ::lstat(native.constData(), &st) == 0
            && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(native.constData());
    }
}

// Makes a rename in the folder durable: without it a power cut can bring
// back the old name's content although the new file was flushed.
void syncFolder(const QString &folderPath, const QString &context)
{
    FdCloser folder;
    folder.fd = ::open(nativePath(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0)
        throw PlatformError::fromErrno(errno, context);
    // Some file systems cannot sync a folder at all (EINVAL); nothing more
    // can be done there.
    if (::fsync(folder.fd) != 0 && errno != EINVAL)
        throw PlatformError::fromErrno(errno, context);
}

} // namespace

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    writeAtomically(path, QList<QByteArray>{bytes});
}

void writeAtomically(const QString &path, const QList<QByteArray> &pieces)
{
    const QFileInfo target(path);
    // The rename would replace a link with the file, yet a link there was
    // put by someone else: leave it for the user to see.
    if (isSymbolicLink(path))
        throw PlatformError::fromErrno(ELOOP, QStringLiteral("Could not replace %1").arg(path));
    removeLeftoverTemporaries(target);
    QByteArray tmpl = nativePath(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                 + QStringLiteral(".XXXXXX"));
    FdCloser file;
    file.fd = makeTemporary(tmpl);
    if (file.fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create a temporary file for %1").arg(path));
    const QByteArray tmpPath = tmpl;
    const TemporaryInUse inUse{tmpPath};
    auto fail = [&](const QString &context) {
        const int saved = errno;
        ::unlink(tmpPath.constData());
        throw PlatformError::fromErrno(saved, context);
    };
    // Permissions first: a failure here must never leave new content behind.
    if (::fchmod(file.fd, 0600) != 0)
        fail(QStringLiteral("Could not protect %1").arg(path));
    // A batch of pieces at a time; a short write goes on where it stopped.
    constexpr qsizetype batchSize = 512;
    qsizetype piece = 0;
    qsizetype offset = 0; // already written of pieces[piece]
    while (piece < pieces.size()) {
        struct iovec batch[batchSize];
        int count = 0;
        for (qsizetype i = piece; i < pieces.size() && count < batchSize; ++i) {
            const qsizetype skip = i == piece ? offset : 0;
            if (pieces[i].size() == skip)
                continue;
            batch[count].iov_base = const_cast<char *>(pieces[i].constData() + skip);
            batch[count].iov_len = size_t(pieces[i].size() - skip);
            ++count;
        }
        if (count == 0)
            break;
        const ssize_t n = ::writev(file.fd, batch, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Could not write %1").arg(path));
        }
        qsizetype left = n;
        while (piece < pieces.size() && left >= pieces[piece].size() - offset) {
            left -= pieces[piece].size() - offset;
            offset = 0;
            ++piece;
        }
        offset += left;
    }
    if (::fsync(file.fd) != 0)
        fail(QStringLiteral("Could not write %1").arg(path));
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Could not write %1").arg(path));
    if (::rename(tmpPath.constData(), nativePath(target.absoluteFilePath()).constData()) != 0)
        fail(QStringLiteral("Could not replace %1").arg(path));
    syncFolder(target.absolutePath(), QStringLiteral("Could not write %1").arg(path));
}

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto ns = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

QByteArray readBounded(const QString &path, qint64 limit, Links links)
{
    FdCloser file;
    // Non-blocking, so that a pipe or device put at the path cannot hold the
    // open; only a regular file is read.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    file.fd = ::open(nativePath(path).constData(), flags);
    if (file.fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(path));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(path));
    if (!S_ISREG(st.st_mode))
        throw PlatformError(PlatformError::posixDomain, EINVAL, QStringLiteral("%1 is not a regular file.").arg(path));
    if (st.st_size > limit)
        throw TooLargeError(limit);
    // Read straight into the text, with room for the size the file has now
    // (and one byte more, to see that it has not grown past the limit); a
    // file that grows while it is read is taken in 64 KiB steps beyond that.
    QByteArray out;
    const qint64 cap = limit + 1;
    out.reserve(qsizetype(std::min<qint64>(cap, qint64(st.st_size) + 1)));
    constexpr qint64 step = 65536;
    while (out.size() < cap) {
        const qsizetype at = out.size();
        qint64 want = out.capacity() - at;
        if (want <= 0)
            want = step;
        want = std::min(want, cap - at);
        out.resize(at + qsizetype(want));
        const ssize_t n = ::read(file.fd, out.data() + at, size_t(want));
        if (n < 0) {
            out.truncate(at);
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(path));
        }
        out.truncate(at + qsizetype(n));
        if (n == 0)
            break;
    }
    if (out.size() > limit)
        throw TooLargeError(limit);
    return out;
}

void removeFile(const QString &path)
{
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not remove %1").arg(path));
}

} // namespace kippet::statefile
