/*
 * Opens a ZIP held in memory with libzip and returns the contents of its code files. codeFiles
 * walks the entries in order, drops those that are not regular, visible files with a code
 * extension, and passes the rest to extract, which inflates and verifies them chunk by chunk. One
 * byte budget runs through all extractions, so the limit applies to their sum. Any failure throws
 * and gives up the whole import, with no partial list.
 */
#include "library/import/ArchiveReader.h"

#include "library/import/Crc32.h"
#include "library/import/PromoCSVParser.h"
#include "library/import/TextRules.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace kippet::KippetArchiveReader {

QString ImportError::description() const
{
    switch (m_code) {
    case noExports:
        return QStringLiteral("This ZIP contains no CSV or text code files.");
    case tooManyFiles:
        return QStringLiteral("Choose up to 32 code files at a time.");
    case damaged:
        break;
    }
    return QStringLiteral("This ZIP could not be read. Download it again from App Store Connect.");
}

const char *ImportError::what() const noexcept
{
    // The bytes are kept in the member because the returned pointer must outlive this call; the
    // next call to what() replaces them.
    m_what = description().toUtf8();
    return m_what.constData();
}

namespace {

// The smallest ZIP archive is its 22-byte end-of-directory record.
constexpr qsizetype minimumArchiveBytes = 22;

struct ArchiveCloser {
    // zip_discard frees the archive without trying to write anything back.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// libzip's own CRC and consistency checks report what the recorded CRC-32
// and size checks below report: the archive is damaged.
[[noreturn]] void throwZipFailure(zip_error_t *error)
{
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS)
        throw ImportError(ImportError::damaged);
    throw PlatformError(zipErrorDomain, zip_error_code_zip(error), QString::fromUtf8(zip_error_strerror(error)));
}

// Folders end in "/"; otherwise the external attributes tell the type: the
// unix mode in their upper 16 bits when the entry was made on a unix system,
// the directory bit of the DOS attributes on DOS and Windows.
bool isRegularFile(zip_t *archive, zip_uint64_t index, const char *name)
{
    const qsizetype length = qstrlen(name);
    if (length == 0 || name[length - 1] == '/')
        return false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Without readable attributes the name is the only evidence, and it has already passed as a
    // file.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return true;
    if (system == ZIP_OPSYS_UNIX) {
        // A mode of 0100644 is stored as 0x81A40000; shifted and masked it gives 0x8000, which is
        // S_IFREG. A symbolic link gives 0xA000 and is refused. Type 0 means that no file type was
        // recorded, and the entry is accepted.
        const zip_uint32_t type = (attributes >> 16) & S_IFMT;
        return type == 0 || type == S_IFREG;
    }
    if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT)
        return (attributes & 0x10u) == 0;
    return true;
}

QByteArray extract(zip_t *archive, zip_uint64_t index, const zip_stat_t &entry, qint64 &budget,
                   const CancellationToken &token)
{
    const std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        throwZipFailure(zip_get_error(archive));

    QByteArray bytes;
    // The caller has already compared entry.size with the budget, so a false size in the archive
    // cannot reserve more than the budget left.
    bytes.reserve(qsizetype(entry.size));
    Crc32 crc;
    for (;;) {
        token.throwIfCancelled();
        const qsizetype before = bytes.size();
        // The array grows by a full chunk before the read and is cut back to what arrived; at the
        // end of the entry count is 0 and the spare chunk disappears.
        bytes.resize(before + chunkSize);
        const zip_int64_t count = zip_fread(file.get(), bytes.data() + before, zip_uint64_t(chunkSize));
        if (count < 0)
            throwZipFailure(zip_file_get_error(file.get()));
        bytes.resize(before + qsizetype(count));
        if (count == 0)
            break;
        // The recorded size may be too small, so the bytes that really come out are charged.
        // Checking before subtracting keeps the budget from going negative, which the unsigned
        // comparison in codeFiles relies on.
        if (count > budget)
            throw PromoCSVError(PromoCSVError::tooLarge);
        budget -= count;
        crc.update(bytes.constData() + before, size_t(count));
    }
    if (crc.value() != entry.crc || zip_uint64_t(bytes.size()) != entry.size)
        throw ImportError(ImportError::damaged);
    return bytes;
}

} // namespace

bool isCodeFileName(QStringView filename)
{
    const qsizetype dot = filename.lastIndexOf(QChar(u'.'));
    // lastIndexOf gives -1 without a dot and 0 for a name such as ".csv", which has no stem; both
    // are refused. In "codes.csv" the dot is at 5 and the extension starts at 6.
    if (dot <= 0)
        return false;
    const QStringView extension = filename.sliced(dot + 1);
    return std::any_of(codeFileExtensions.begin(), codeFileExtensions.end(), [&](QStringView candidate) {
        return textrules::equalsIgnoringAsciiCase(extension, candidate);
    });
}

QList<KippetImportFile> codeFiles(const QByteArray &archiveBytes, const CancellationToken &token)
{
    if (archiveBytes.size() < minimumArchiveBytes)
        throw ImportError(ImportError::damaged);

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The source reads straight from archiveBytes,
    // which must stay alive and unchanged until the archive is closed.
    zip_source_t *source = zip_source_buffer_create(archiveBytes.constData(), zip_uint64_t(archiveBytes.size()), 0, &error);
    zip_t *opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!opened) {
        // A successful open hands the source to the archive; after a failed one it still belongs
        // to this function.
        if (source)
            zip_source_free(source);
        throw ImportError(ImportError::damaged);
    }
    const std::unique_ptr<zip_t, ArchiveCloser> archive(opened);

    const zip_int64_t entryCount = zip_get_num_entries(archive.get(), 0);
    if (entryCount < 0)
        throw ImportError(ImportError::damaged);

    qint64 budget = PromoCSVParser::maximumBytes;
    QList<KippetImportFile> files;
    for (zip_int64_t index = 0; index < entryCount; ++index) {
        zip_stat_t entry;
        zip_stat_init(&entry);
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME))
            throw ImportError(ImportError::damaged);
        if (!isRegularFile(archive.get(), zip_uint64_t(index), entry.name))
            continue;
        token.throwIfCancelled();

        const QStringList pieces = QString::fromUtf8(entry.name).split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            continue;
        bool hidden = false;
        for (const QString &piece : pieces)
            hidden = hidden || piece.startsWith(u'.') || piece == u"__MACOSX";
        if (hidden || !isCodeFileName(pieces.last()))
            continue;

        // Entries skipped above do not count towards the limit: the 33rd code file throws, however
        // many others the archive holds.
        if (files.size() >= maximumFiles)
            throw ImportError(ImportError::tooManyFiles);
        // extract compares its result with both values, so an entry that lacks either could not be
        // verified.
        if (!(entry.valid & ZIP_STAT_SIZE) || !(entry.valid & ZIP_STAT_CRC))
            throw ImportError(ImportError::damaged);
        // An entry that declares too much is refused before any of it is inflated.
        if (entry.size > zip_uint64_t(budget))
            throw PromoCSVError(PromoCSVError::tooLarge);

        files.append(KippetImportFile{extract(archive.get(), zip_uint64_t(index), entry, budget, token),
                                      pieces.last(), std::nullopt, std::nullopt});
    }
    if (files.isEmpty())
        throw ImportError(ImportError::noExports);
    return files;
}

} // namespace kippet::KippetArchiveReader
