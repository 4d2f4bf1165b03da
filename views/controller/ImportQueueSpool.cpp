/*
 * Writes a member's waiting files to a folder and reads them back. Saving puts the contents down
 * first, then the index that names them, and deletes unnamed contents last, so a stop between two
 * steps leaves an index whose contents are still there. Loading walks the index, drops each entry
 * that fails a check and changes nothing on disk. Both find the folder through memberFolder, do
 * nothing without a base folder, and log standard exceptions instead of passing them on.
 */
#include "views/controller/ImportQueueSpool.h"

#include "library/import/PromoCSVParser.h"
#include "platform/PlatformError.h"
#include "platform/storage/StateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

namespace kippet {

namespace importspool {

Q_LOGGING_CATEGORY(spoolLog, "kippet.importspool")

const QString indexName = QStringLiteral("queue.json");
const QString bytesSuffix = QStringLiteral(".data");
// The index holds names and locations only; far below this.
constexpr qint64 indexLimit = 4 * 1024 * 1024;

QString digest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The key read from the index becomes part of a path in load, so text with a slash or dots in it
// has to be refused first. The pattern takes lower case only, which is what toHex produces.
bool isDigest(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(key).hasMatch();
}

QString describe(const std::exception &error)
{
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return platform->description();
    return QString::fromUtf8(error.what());
}

} // namespace importspool

ImportQueueSpool::ImportQueueSpool(QString folder)
    : m_folder(std::move(folder))
{
}

QString ImportQueueSpool::memberFolder(const memberauth::WharfenMemberIdentity &member) const
{
    // The length in front keeps two pairs of ids from giving the same key: workspace "a:b" with
    // member "c" gives "3:a:b:c", while "a" with "b:c" gives "1:a:b:c".
    const QByteArray key = QString::number(member.workspaceID.size()).toUtf8() + ':' + member.workspaceID.toUtf8()
        + ':' + member.memberID.toUtf8();
    return QDir(m_folder).filePath(importspool::digest(key));
}

void ImportQueueSpool::save(const memberauth::WharfenMemberIdentity &member,
                            const QList<KippetImportFile> &files) const
{
    using namespace importspool;
    if (!isEnabled())
        return;
    const QDir folder(memberFolder(member));
    try {
        // The digests the new index names. It stays empty for an empty list, so the clean-up below
        // then removes every stored content.
        QSet<QString> kept;
        if (files.isEmpty()) {
            if (!folder.exists())
                return;
            // The index goes before the contents, so it never names bytes that were already
            // deleted.
            statefile::removeFile(folder.filePath(indexName));
        } else {
            statefile::ensurePrivateFolder(folder.path());
            QJsonArray entries;
            for (const KippetImportFile &file : files) {
                QJsonObject entry{{QStringLiteral("name"), file.filename}};
                if (file.sourceURL)
                    entry.insert(QStringLiteral("url"), file.sourceURL->toString(QUrl::FullyEncoded));
                if (file.readError)
                    entry.insert(QStringLiteral("readError"), *file.readError);
                // A file without bytes gets no "data" key, and load gives it back with empty data.
                if (!file.data.isEmpty()) {
                    const QString key = digest(file.data);
                    const QString path = folder.filePath(key + bytesSuffix);
                    // The name is the hash of the content, so a file already there under it is
                    // taken as these bytes and not written again. Two queue entries with equal
                    // bytes share one stored file.
                    if (!kept.contains(key) && !QFileInfo::exists(path))
                        statefile::writeAtomically(path, file.data);
                    kept.insert(key);
                    entry.insert(QStringLiteral("data"), key);
                }
                entries.append(entry);
            }
            const QJsonObject index{{QStringLiteral("files"), entries}};
            statefile::writeAtomically(folder.filePath(indexName), QJsonDocument(index).toJson(QJsonDocument::Compact));
        }
        // Bytes no entry names any more.
        const QStringList stored = folder.entryList({QStringLiteral("*") + bytesSuffix}, QDir::Files | QDir::System);
        for (const QString &name : stored) {
            if (!kept.contains(name.chopped(bytesSuffix.size())))
                statefile::removeFile(folder.filePath(name));
        }
        // rmdir removes only an empty folder; if anything else lies in it, the folder stays.
        if (files.isEmpty())
            QDir().rmdir(folder.path());
    } catch (const std::exception &error) {
        qCWarning(spoolLog, "The import queue could not be kept on disk: %s", qPrintable(describe(error)));
    }
}

QList<KippetImportFile> ImportQueueSpool::load(const memberauth::WharfenMemberIdentity &member) const
{
    using namespace importspool;
    QList<KippetImportFile> files;
    if (!isEnabled())
        return files;
    const QDir folder(memberFolder(member));
    const QString indexPath = folder.filePath(indexName);
    // No index is the normal case of a member with nothing kept, so it is not logged.
    if (!QFileInfo::exists(indexPath))
        return files;
    QJsonArray entries;
    try {
        // Text that is not valid JSON gives an empty document and so an empty list, without an
        // exception or a log line.
        entries = QJsonDocument::fromJson(statefile::readBounded(indexPath, indexLimit))
                      .object()
                      .value(QStringLiteral("files"))
                      .toArray();
    } catch (const std::exception &error) {
        qCWarning(spoolLog, "The kept import queue could not be read: %s", qPrintable(describe(error)));
        return files;
    }
    for (const QJsonValue &value : std::as_const(entries)) {
        const QJsonObject entry = value.toObject();
        KippetImportFile file;
        file.filename = entry.value(QStringLiteral("name")).toString();
        if (file.filename.isEmpty())
            continue;
        if (entry.contains(QStringLiteral("url"))) {
            const QUrl url(entry.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
            // One bad location drops the whole entry, and only local files are accepted, since the
            // index is plain text on disk that may have changed.
            if (!url.isValid() || !url.isLocalFile())
                continue;
            file.sourceURL = url;
        }
        if (entry.contains(QStringLiteral("readError")))
            file.readError = entry.value(QStringLiteral("readError")).toString();
        if (entry.contains(QStringLiteral("data"))) {
            const QString key = entry.value(QStringLiteral("data")).toString();
            if (!isDigest(key))
                continue;
            try {
                file.data = statefile::readBounded(folder.filePath(key + bytesSuffix), PromoCSVParser::maximumBytes);
            } catch (const std::exception &error) {
                qCWarning(spoolLog, "A kept import file could not be read: %s", qPrintable(describe(error)));
                continue;
            }
            // Bytes that no longer match their name were altered since they were saved; the entry
            // is left out rather than imported with other content.
            if (digest(file.data) != key)
                continue;
        }
        files.append(file);
    }
    return files;
}

} // namespace kippet
