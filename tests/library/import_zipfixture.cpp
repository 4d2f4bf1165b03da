/*
 * Has libzip write the entries to an archive in a temporary folder and returns the bytes of that
 * file; the folder is removed on return. A failure ends the test program through qFatal, so
 * callers have no error to handle.
 */
#include "import_zipfixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

namespace kippet::testing {

QByteArray makeZip(const QList<ZipEntry> &entries)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("fixture.zip")));
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("cannot create a zip archive");
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads this memory only in zip_close and, with the final 0, does not free it.
            // The entries must therefore stay unchanged until then.
            zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0)
            qFatal("cannot add a zip entry: %s", zip_strerror(archive));
        // A link is an ordinary entry whose data is the target; the Unix mode in the upper 16 bits
        // marks it.
        if (entry.kind == ZipEntry::symbolicLink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
        if (entry.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0)
        qFatal("cannot write a zip archive: %s", zip_strerror(archive));
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read a zip archive back");
    return file.readAll();
}

} // namespace kippet::testing
