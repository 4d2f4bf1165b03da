#pragma once

// Reading the files that the user drops on the window, opens with the
// application or chooses in the file picker: bounded, in chunks, with
// cancellation between the steps.

#include "platform/PlatformError.h"
#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace kippet {

// One file of the import queue.
struct KippetImportFile {
    QByteArray data;
    // The name shown to the user: the last path component of a chosen file
    // or of an archive entry.
    QString filename;
    // A message for the user when reading the file failed.
    std::optional<QString> readError;
    // Where the file came from on disk; none for files taken out of an archive.
    std::optional<QUrl> sourceURL;

    bool operator==(const KippetImportFile &) const = default;
};

class KippetImportFileAccessError : public std::exception {
public:
    enum Code { notAFile };

    explicit KippetImportFileAccessError(Code code = notAFile) : m_code(code) {}
    Code code() const { return m_code; }
    // "Choose a CSV, text file, or ZIP from App Store Connect."
    QString description() const;
    const char *what() const noexcept override;

    bool operator==(const KippetImportFileAccessError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
    mutable QByteArray m_what;
};

inline size_t qHash(const KippetImportFileAccessError &error, size_t seed = 0) noexcept
{
    return seed ^ (size_t(error.code()) + 0x9e3779b9u);
}

// Access to a file that may need the user's grant before it is read. A
// refusal is not an error: files that need no grant are read all the same.
class KippetImportSecurityScope {
public:
    virtual ~KippetImportSecurityScope() = default;
    // Reports whether access was granted.
    virtual bool startAccessing(const QUrl &url) = 0;
    virtual void stopAccessing(const QUrl &url) = 0;
};

// The application's scope. Desktop files need no grant beyond the file
// system's own permissions, so access is always granted and nothing is held.
class SystemKippetImportSecurityScope : public KippetImportSecurityScope {
public:
    bool startAccessing(const QUrl &url) override;
    void stopAccessing(const QUrl &url) override;
};

// Reads one import file. Synchronous: callers run it on a worker thread.
class KippetImportReading {
public:
    virtual ~KippetImportReading() = default;
    // The file's bytes, at most limit of them. Throws
    // KippetImportFileAccessError, PromoCSVError (tooLarge), CancelledError
    // or PlatformError.
    virtual QByteArray read(const QUrl &url, qint64 limit, const CancellationToken &token = {}) = 0;
};

class KippetImportFileReader : public KippetImportReading {
public:
    explicit KippetImportFileReader(
        std::shared_ptr<KippetImportSecurityScope> scope = std::make_shared<SystemKippetImportSecurityScope>());

    // Refuses URLs that are not local files and items that are not regular
    // files (notAFile); refuses files above the limit by their size before
    // reading, and stops with tooLarge as soon as more than limit bytes have
    // been read. Reads in chunks of at most 65,536 bytes and never asks for
    // more than limit + 1 bytes. Open and read failures are PlatformErrors of
    // the file domain with the posix error underneath; so is a file whose
    // size or time of last change moved while it was read (still being
    // downloaded or copied), which is refused rather than read in part.
    QByteArray read(const QUrl &url, qint64 limit, const CancellationToken &token = {}) override;

    const std::shared_ptr<KippetImportSecurityScope> &scope() const { return m_scope; }

    static constexpr qint64 chunkSize = 65'536;

private:
    std::shared_ptr<KippetImportSecurityScope> m_scope;
};

// True when the error, or one of up to four errors beneath it, says that
// permission to read was missing: file-domain fileReadNoPermission, posix
// EACCES or EPERM, url-domain urlNoPermissionsToReadFile.
bool isPermissionError(const PlatformError &error);
// The same for any caught error; errors that are not PlatformErrors are not
// permission errors.
bool isPermissionError(const std::exception_ptr &error);

} // namespace kippet
