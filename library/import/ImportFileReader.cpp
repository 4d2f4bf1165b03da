#include "library/import/ImportFileReader.h"

#include "library/import/LargeBlock.h"
#include "library/import/PromoCSVParser.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kippet {

QString KippetImportFileAccessError::description() const
{
    return QStringLiteral("Choose a CSV, text file, or ZIP from App Store Connect.");
}

const char *KippetImportFileAccessError::what() const noexcept
{
    m_what = description().toUtf8();
    return m_what.constData();
}

bool SystemKippetImportSecurityScope::startAccessing(const QUrl &) { return true; }

void SystemKippetImportSecurityScope::stopAccessing(const QUrl &) {}

namespace {

// A file-domain error for a failed open, stat or read, with the posix error
// underneath.
PlatformError fileError(int errnoValue, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const PlatformError posix = PlatformError::fromErrno(errnoValue);
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return PlatformError(PlatformError::fileDomain, PlatformError::fileReadNoSuchFile,
                             QStringLiteral("The file “%1” could not be opened because there is no such file.").arg(name),
                             posix);
    case EACCES:
    case EPERM:
        return PlatformError(PlatformError::fileDomain, PlatformError::fileReadNoPermission,
                             QStringLiteral("The file “%1” could not be opened because you do not have permission "
                                            "to view it.").arg(name),
                             posix);
    default:
        return PlatformError(PlatformError::fileDomain, PlatformError::fileReadUnknown,
                             QStringLiteral("The file “%1” could not be read.").arg(name), posix);
    }
}

// Closes a file that was only read; a failure to close loses nothing and is
// ignored.
void closeFileHandle(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { closeFileHandle(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void checkKindAndSize(const struct stat &info, qint64 limit)
{
    if (!S_ISREG(info.st_mode))
        throw KippetImportFileAccessError(KippetImportFileAccessError::notAFile);
    if (qint64(info.st_size) > limit)
        throw PromoCSVError(PromoCSVError::tooLarge);
}

// Whether the open file's size or time of last change differ from `before`.
bool changedSince(int fd, const struct stat &before, const QString &path)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        throw fileError(errno, path);
    return now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec
           || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

QByteArray readFileContents(const QString &path, qint64 limit, const CancellationToken &token)
{
    token.throwIfCancelled();
    const QByteArray nativePath = QFile::encodeName(path);

    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        throw fileError(errno, path);
    checkKindAndSize(info, limit);

    // Non-blocking, so that an item swapped for a pipe since the check cannot
    // hold the read; the descriptor is checked again below.
    const FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw fileError(errno, path);
    if (::fstat(file.get(), &info) != 0)
        throw fileError(errno, path);
    checkKindAndSize(info, limit);

    // Room for the last read as well, which finds the end of the file: the
    // bytes are never copied to a larger block. In large pages when the file
    // is large: the parse that follows is the program's first touch of every
    // page that read() fills, and on a virtual machine that costs per page
    // (see LargeBlock.h).
    const qint64 expected = std::min<qint64>(qint64(info.st_size), limit);
    QByteArray bytes(largeblock::allocate<char>(qsizetype(expected + KippetImportFileReader::chunkSize)));
    while (qint64(bytes.size()) <= limit) {
        token.throwIfCancelled();
        const qint64 wanted = std::min<qint64>(KippetImportFileReader::chunkSize, limit + 1 - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + qsizetype(wanted));
        ssize_t count = 0;
        do {
            count = ::read(file.get(), bytes.data() + before, size_t(wanted));
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            throw fileError(errno, path);
        bytes.resize(before + qsizetype(count));
        if (count == 0) {
            // A file that a download or a copy is still writing: what was
            // read may be only its beginning.
            if (changedSince(file.get(), info, path))
                throw PlatformError(PlatformError::fileDomain, PlatformError::fileReadUnknown,
                                    QStringLiteral("The file “%1” changed while it was read.")
                                        .arg(QFileInfo(path).fileName()));
            return bytes;
        }
    }
    // The file grew while it was read, or its size was not reported.
    throw PromoCSVError(PromoCSVError::tooLarge);
}

} // namespace

KippetImportFileReader::KippetImportFileReader(std::shared_ptr<KippetImportSecurityScope> scope)
    : m_scope(std::move(scope))
{
}

QByteArray KippetImportFileReader::read(const QUrl &url, qint64 limit, const CancellationToken &token)
{
    if (!url.isLocalFile())
        throw KippetImportFileAccessError(KippetImportFileAccessError::notAFile);
    token.throwIfCancelled();

    const bool granted = m_scope->startAccessing(url);
    struct ScopeGuard {
        KippetImportSecurityScope &scope;
        const QUrl &url;
        bool granted;
        ~ScopeGuard()
        {
            if (granted)
                scope.stopAccessing(url);
        }
    } guard{*m_scope, url, granted};

    token.throwIfCancelled();
    QByteArray bytes = readFileContents(url.toLocalFile(), std::max<qint64>(limit, 0), token);
    token.throwIfCancelled();
    return bytes;
}

bool isPermissionError(const PlatformError &error)
{
    const PlatformError *current = &error;
    for (int examined = 0; current && examined < 5; ++examined, current = current->underlying()) {
        if (current->is(PlatformError::fileDomain, PlatformError::fileReadNoPermission)
            || current->is(PlatformError::posixDomain, EACCES) || current->is(PlatformError::posixDomain, EPERM)
            || current->is(PlatformError::urlDomain, PlatformError::urlNoPermissionsToReadFile))
            return true;
    }
    return false;
}

bool isPermissionError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const PlatformError &platformError) {
        return isPermissionError(platformError);
    } catch (...) {
        return false;
    }
}

} // namespace kippet
