#pragma once

// Taking the code files out of a ZIP export from App Store Connect.

#include "library/import/ImportFileReader.h"
#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <exception>

namespace kippet::KippetArchiveReader {

class ImportError : public std::exception {
public:
    enum Code { noExports, tooManyFiles, damaged };

    explicit ImportError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    // The sentence shown to the user.
    QString description() const;
    const char *what() const noexcept override;

    bool operator==(const ImportError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
    mutable QByteArray m_what;
};

inline size_t qHash(const ImportError &error, size_t seed = 0) noexcept
{
    return seed ^ (size_t(error.code()) + 0x9e3779b9u);
}

inline constexpr int maximumFiles = 32;
inline constexpr qint64 chunkSize = 16'384;
// Domain of the PlatformErrors that carry libzip's own errors (code: the
// libzip error number).
inline const QString zipErrorDomain = QStringLiteral("zip");

// Extensions of code files, compared with an entry's extension in lower case.
inline constexpr std::array<QStringView, 3> codeFileExtensions{u"csv", u"txt", u"text"};

// True for a file name whose extension, in lower case, is one of
// codeFileExtensions.
bool isCodeFileName(QStringView filename);

// The code files of an archive held in memory, in archive order; never empty.
// Takes regular files with a code-file extension outside hidden folders and
// "__MACOSX", at most 32 of them and 4 MiB of content in total, each checked
// against its recorded CRC-32 and size. Throws ImportError, PromoCSVError
// (tooLarge), CancelledError, or PlatformError (zipErrorDomain) when an entry
// cannot be inflated.
QList<KippetImportFile> codeFiles(const QByteArray &archive, const CancellationToken &token = {});

} // namespace kippet::KippetArchiveReader
