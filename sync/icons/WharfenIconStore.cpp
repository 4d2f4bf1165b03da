/*
 * Keeps app icons per account in a size-limited memory list backed by two record files per app. A
 * lookup tries memory, then the icon file, then the previous file, and remembers what the disk
 * gave. A save validates its input, rescues the last good record into the previous file, writes
 * the icon file and only then updates memory. Each record repeats its scope and product id, and
 * reading compares both with the ones asked for, so lying at the right path is not enough.
 */
#include "sync/icons/WharfenIconStore.h"

#include "platform/PlatformError.h"
#include "platform/image/IconImage.h"
#include "platform/json/JsonRecord.h"
#include "platform/storage/StateFile.h"
#include "sync/StateFileNames.h"

#include <QDir>

#include <sys/stat.h>

namespace kippet {

namespace {

// The content of one record file; every member is required.
struct IconRecord {
    qint64 version = 0;
    QString scope;
    QString productID;
    QString sourceURL;
    QDateTime savedAt;
    QByteArray data;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("version", &IconRecord::version), field("scope", &IconRecord::scope),
                               field("productID", &IconRecord::productID),
                               field("sourceURL", &IconRecord::sourceURL), field("savedAt", &IconRecord::savedAt),
                               field("data", &IconRecord::data));
    }
};

// Applied both when saving and when reading, so a saved address does not fail the length check
// later. The limit counts UTF-8 bytes, not characters.
bool isAcceptableSourceText(const QString &text)
{
    return text.toUtf8().size() <= WharfenIconStore::maximumSourceURLBytes;
}

// A regular file (not a link) of 1 to maximumRecordBytes bytes.
bool hasRecordShape(const QString &path)
{
    struct stat st {};
    // lstat examines the link itself, so a symbolic link fails S_ISREG even when its target is a
    // regular file.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_size >= 1 && st.st_size <= WharfenIconStore::maximumRecordBytes;
}

std::optional<IconRecord> readRecord(const QString &path, const QString &scopeKey, const QString &productID)
{
    if (!hasRecordShape(path))
        return std::nullopt;
    // Read and decode errors end as "no record", just like a mismatch, which lets callers go on to
    // the previous file.
    try {
        IconRecord record = json::decode<IconRecord>(statefile::readBounded(path, WharfenIconStore::maximumRecordBytes));
        if (record.version != WharfenIconStore::recordVersion || record.scope != scopeKey
            || record.productID != productID || !isAcceptableSourceText(record.sourceURL)
            || !isValidIconData(record.data))
            return std::nullopt;
        return record;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

PlatformError refused(const QString &why)
{
    return PlatformError(PlatformError::urlDomain, WharfenIconStore::cannotDecodeContentData, why);
}

} // namespace

QString iconScopeKey(const QUrl &baseURL, const QString &workspaceID, const QString &memberID)
{
    const QString text = baseURL.scheme().toLower() + QStringLiteral("://") + baseURL.host().toLower()
                         + QLatin1Char(':') + QString::number(baseURL.port(443)) + QChar(u'\0') + workspaceID
                         + QChar(u'\0') + memberID;
    return sha256Hex(text);
}

QString iconScopeKey(const memberauth::WharfenMemberSession &session)
{
    return iconScopeKey(session.baseURL, session.identity.workspaceID, session.identity.memberID);
}

// A root given as empty stays empty: lookups then find nothing on disk and save throws. With a
// limit of at least 1, remember never evicts the icon it has just added.
WharfenIconStore::WharfenIconStore(std::optional<QString> root, int memoryLimit)
    : m_root(root ? *root : statefile::applicationDataPath(QStringLiteral("IconsV1"))),
      m_memoryLimit(qMax(1, memoryLimit))
{
}

QString WharfenIconStore::memoryKey(const memberauth::WharfenMemberSession &session, const QString &productID)
{
    return iconScopeKey(session) + QLatin1Char('/') + sha256Hex(productID);
}

QString WharfenIconStore::iconFilePath(const QString &root, const QString &scopeKey, const QString &productID)
{
    // Hashing the product id keeps slashes or dots in it from altering the path.
    return QDir(root).filePath(scopeKey + QLatin1Char('/') + sha256Hex(productID) + QStringLiteral(".icon"));
}

QString WharfenIconStore::previousFilePath(const QString &root, const QString &scopeKey, const QString &productID)
{
    return QDir(root).filePath(scopeKey + QLatin1Char('/') + sha256Hex(productID) + QStringLiteral(".previous"));
}

std::optional<WharfenIconStore::Icon> WharfenIconStore::readStoredIcon(const QString &root, const QString &scopeKey,
                                                                       const QString &productID)
{
    // An empty root would make QDir resolve the paths against the current working directory.
    if (root.isEmpty())
        return std::nullopt;
    auto record = readRecord(iconFilePath(root, scopeKey, productID), scopeKey, productID);
    if (!record)
        record = readRecord(previousFilePath(root, scopeKey, productID), scopeKey, productID);
    if (!record)
        return std::nullopt;
    return Icon{record->data, record->sourceURL, record->savedAt};
}

std::optional<WharfenIconStore::Icon> WharfenIconStore::icon(const QString &productID,
                                                             const memberauth::WharfenMemberSession &session)
{
    const QString scope = iconScopeKey(session);
    // Must equal memoryKey(session, productID); built from the scope at hand to avoid hashing the
    // session twice.
    const QString key = scope + QLatin1Char('/') + sha256Hex(productID);
    if (const auto it = m_memory.constFind(key); it != m_memory.constEnd()) {
        // A copy, because remember takes a reference and modifies the hash this iterator points
        // into.
        const Icon found = *it;
        remember(found, key);
        return found;
    }
    auto stored = readStoredIcon(m_root, scope, productID);
    // Misses are not remembered, so an icon saved to disk later is still found.
    if (stored)
        remember(*stored, key);
    return stored;
}

void WharfenIconStore::remember(const Icon &icon, const QString &memoryKey)
{
    m_memory.insert(memoryKey, icon);
    // Removing the key first keeps it in the list once. With limit 2 and recent [a, b],
    // remembering a gives [b, a]; remembering c then drops b and leaves [a, c].
    m_recent.removeAll(memoryKey);
    m_recent.append(memoryKey);
    while (m_recent.size() > m_memoryLimit)
        m_memory.remove(m_recent.takeFirst());
}

WharfenIconStore::Icon WharfenIconStore::save(const QByteArray &data, const QUrl &sourceURL, const QString &productID,
                                              const memberauth::WharfenMemberSession &session,
                                              const QDateTime &savedAt)
{
    const QString sourceText = sourceURL.toString(QUrl::FullyEncoded);
    if (!isValidIconData(data))
        throw refused(QStringLiteral("The app icon is not a usable image."));
    // User name and password are refused because the address text is stored in the record.
    if (!isAcceptableSourceText(sourceText) || sourceURL.scheme().toLower() != QStringLiteral("https")
        || sourceURL.host().isEmpty() || !sourceURL.userName().isEmpty() || !sourceURL.password().isEmpty())
        throw refused(QStringLiteral("The app icon's address is not accepted."));

    if (m_root.isEmpty())
        throw PlatformError(PlatformError::fileDomain, PlatformError::fileWriteUnknown,
                            QStringLiteral("The application data folder is not known."));
    const QString scope = iconScopeKey(session);
    const QString iconPath = iconFilePath(m_root, scope, productID);
    const QString previousPath = previousFilePath(m_root, scope, productID);

    const IconRecord record{recordVersion, scope, productID, sourceText, savedAt, data};
    const QByteArray bytes = json::encodeBytes(record);
    // Measures the encoded record, not the raw image, against the same limit that readRecord
    // applies.
    if (bytes.size() > maximumRecordBytes)
        throw PlatformError(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum,
                            QStringLiteral("The app icon is too large to keep."));

    // The cache folder and the account's folder in it, each checked.
    statefile::ensurePrivateFolder(m_root);
    statefile::ensurePrivateFolder(QDir(m_root).filePath(scope));

    // Read before either write: a good icon file becomes the fallback, otherwise a good previous
    // file is kept.
    auto fallback = readRecord(iconPath, scope, productID);
    if (!fallback)
        fallback = readRecord(previousPath, scope, productID);
    // With no earlier record the new bytes go into both files. If the second write throws, the
    // previous file already holds a readable record and memory is unchanged.
    statefile::writeAtomically(previousPath, fallback ? json::encodeBytes(*fallback) : bytes);
    statefile::writeAtomically(iconPath, bytes);

    Icon icon{data, sourceText, savedAt};
    remember(icon, scope + QLatin1Char('/') + sha256Hex(productID));
    return icon;
}

} // namespace kippet
