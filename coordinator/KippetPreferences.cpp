/*
 * Stores the coordinator's preferences as one JSON file per scope and guards both directions with
 * the same checks. Loading reads the bounded file, decodes it and passes it to brokenRule; saving
 * runs brokenRule first, then encodes, checks the size and replaces the file. Because both sides
 * share the rules, a saved record also passes them on the next load. Only a file that does not
 * exist counts as empty preferences; other failures reach the caller as exceptions.
 */
#include "coordinator/KippetPreferences.h"

#include "platform/PlatformError.h"
#include "platform/Uuid.h"
#include "platform/storage/StateFile.h"
#include "sync/StateFileNames.h"

#include <QDir>
#include <QSet>

#include <cerrno>

namespace kippet::coordinator {

namespace {

PlatformError tooLargeError()
{
    return PlatformError(PlatformError::fileDomain, PlatformError::fileReadTooLarge,
                         QStringLiteral("The saved Kippet preferences are larger than 2,000,000 bytes."));
}

PlatformError damagedError(const QString &detail)
{
    return PlatformError(PlatformError::fileDomain, PlatformError::fileReadUnknown,
                         QStringLiteral("The saved Kippet preferences are damaged (%1).").arg(detail));
}

// The first rule of the file that the record breaks, in the reader's order.
std::optional<QString> brokenRule(const WharfenKippetPreferences &preferences)
{
    // A set drops repeats, so a smaller set than the queue means a repeated app: changes for a, b
    // and a give 2 products against 3 entries. An empty queue passes with 0 against 0.
    QSet<QString> products;
    for (const WharfenPendingVisibility &change : preferences.visibility)
        products.insert(change.productID);
    if (products.size() != preferences.visibility.size())
        return QStringLiteral("two queued changes for one app");
    for (const WharfenPendingVisibility &change : preferences.visibility) {
        if (!uuid::isUuidText(change.id))
            return QStringLiteral("a queued change without a valid id");
        if (change.productID.isEmpty())
            return QStringLiteral("a queued change without an app");
        if (change.expectedRevision < 0)
            return QStringLiteral("a negative revision");
    }
    for (const WharfenVisibilityAcknowledgement &acknowledgement : preferences.acknowledgedVisibility) {
        if (acknowledgement.revision < 0)
            return QStringLiteral("a negative revision");
    }
    return std::nullopt;
}

} // namespace

QString preferencesPath(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    return QDir(store.root).filePath(QStringLiteral("kippet-preferences-") + scopeKey(session, store)
                                     + QStringLiteral(".json"));
}

WharfenKippetPreferences loadKippetPreferences(const memberauth::WharfenMemberSession &session,
                                               const WharfenOfflineStore &store)
{
    QByteArray bytes;
    try {
        bytes = statefile::readBounded(preferencesPath(session, store), preferencesFileLimit);
    } catch (const statefile::TooLargeError &) {
        // Turned into a PlatformError so that callers get the same error for an oversized file as
        // for an oversized save.
        throw tooLargeError();
    } catch (const PlatformError &error) {
        // Other read errors must not become an empty record: the next save would then replace a
        // file whose queue is still wanted.
        if (error.is(PlatformError::posixDomain, ENOENT))
            return {};
        throw;
    }
    WharfenKippetPreferences preferences = json::decode<WharfenKippetPreferences>(bytes);
    // Decoding checks the shape of the JSON, while these rules concern values, such as a revision
    // of -1.
    if (const std::optional<QString> rule = brokenRule(preferences))
        throw damagedError(*rule);
    return preferences;
}

void saveKippetPreferences(const WharfenKippetPreferences &preferences,
                           const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    // A record that the reader would refuse is never written: the next
    // launch would find the file unreadable and stop the coordinator.
    if (const std::optional<QString> rule = brokenRule(preferences))
        throw PlatformError(PlatformError::fileDomain, PlatformError::fileWriteUnknown,
                            QStringLiteral("The Kippet preferences were not saved: they would not read back (%1).")
                                .arg(*rule));
    statefile::ensurePrivateFolder(store.root);
    const QByteArray bytes = json::serialize(json::Codec<WharfenKippetPreferences>::encode(preferences));
    if (bytes.size() > preferencesFileLimit)
        throw tooLargeError();
    statefile::writeAtomically(preferencesPath(session, store), bytes);
}

} // namespace kippet::coordinator
