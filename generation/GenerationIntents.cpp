/*
 * Keeps the list of saved generation requests as one JSON file per account scope. Loading and
 * saving derive the same path and put the list through the same rules, so a list that was saved
 * passes those rules when it is loaded. Loading checks size, then JSON, then rules; saving checks
 * rules, then size, and replaces the file last, so a refused list leaves the old file as it was.
 * The small helpers at the top compare request ids and build or recognise the errors that both
 * directions throw.
 */
#include "generation/GenerationIntents.h"

#include "platform/Uuid.h"
#include "platform/storage/StateFile.h"
#include "sync/StateFileNames.h"

#include <QDir>
#include <QSet>

#include <cerrno>

namespace kippet {

namespace generation {

bool sameRequestID(const QString &a, const QString &b)
{
    // Both texts must be UUIDs first, so two equal texts such as "abc" and "abc" do not match.
    return uuid::isUuidText(a) && uuid::isUuidText(b) && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isTerminal(const WharfenGenerationJob &job)
{
    // The comparison is exact, and any other status, an unknown one included, counts as still
    // open.
    return job.status == QLatin1String("completed") || job.status == QLatin1String("failed")
           || job.status == QLatin1String("cancelled");
}

PlatformError cannotParseResponseError()
{
    return PlatformError(PlatformError::urlDomain, PlatformError::urlCannotParseResponse,
                         QStringLiteral("The response from Wharfen could not be understood."));
}

PlatformError tooLargeError()
{
    return PlatformError(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum,
                         QStringLiteral("The saved code-generation requests are too large to save."));
}

bool isTooLargeError(const PlatformError &error)
{
    return error.is(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum);
}

std::optional<QString> unreadableIntentsProblem(const QList<WharfenGenerationIntent> &intents)
{
    // The set drops repeats, so the ids A, B, A leave 2 entries against 3 intents and reveal the
    // duplicate.
    QSet<QString> ids;
    for (const WharfenGenerationIntent &intent : intents)
        ids.insert(intent.id);
    if (ids.size() != intents.size())
        return QStringLiteral("Another saved code-generation request has the same request id.");
    for (const WharfenGenerationIntent &intent : intents) {
        if (!uuid::isUuidText(intent.id))
            return QStringLiteral("The code-generation request id is not a UUID.");
        if (intent.productID.isEmpty())
            return QStringLiteral("The code-generation request names no app.");
        // A body of exactly 128,000 bytes passes, and so does an empty one.
        if (intent.requestJSON.size() > requestBodyLimit)
            return QStringLiteral("The code-generation request is larger than 128,000 bytes.");
    }
    return std::nullopt;
}

} // namespace generation

QString generationIntentsPath(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    return QDir(store.root).filePath(QStringLiteral("generation-") + scopeKey(session, store) + QStringLiteral(".json"));
}

QList<WharfenGenerationIntent> loadGenerationIntents(const memberauth::WharfenMemberSession &session,
                                                     const WharfenOfflineStore &store)
{
    const QString path = generationIntentsPath(session, store);
    QByteArray bytes;
    try {
        bytes = statefile::readBounded(path, generation::intentsFileLimit);
    } catch (const statefile::TooLargeError &) {
        // Turned into the error that isTooLargeError recognises, so callers see one kind for both
        // loading and saving.
        throw generation::tooLargeError();
    } catch (const PlatformError &error) {
        // Only a missing file means that nothing was saved. Any other failure goes on to the
        // caller, because an empty list would pass for "no open requests".
        if (error.is(PlatformError::posixDomain, ENOENT))
            return {};
        throw;
    }

    QList<WharfenGenerationIntent> intents = json::decode<QList<WharfenGenerationIntent>>(bytes);
    // Which rule broke is dropped here; only saving passes the description on.
    if (generation::unreadableIntentsProblem(intents))
        throw generation::cannotParseResponseError();
    return intents;
}

void saveGenerationIntents(const QList<WharfenGenerationIntent> &intents,
                           const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    // What the reader would refuse is never written: the file would lock
    // code generation for the whole account at the next launch.
    if (const std::optional<QString> problem = generation::unreadableIntentsProblem(intents))
        throw PlatformError(PlatformError::fileDomain, PlatformError::fileWriteUnknown, *problem);
    statefile::ensurePrivateFolder(store.root);
    const QByteArray bytes = json::encodeBytes(intents);
    // The limit applies to the encoded list, so intents that each keep the body limit can still be
    // too large together.
    if (bytes.size() > generation::intentsFileLimit)
        throw generation::tooLargeError();
    // The writer gives the temporary file mode 0600 before it replaces the
    // old one, so the saved requests are never readable by others.
    statefile::writeAtomically(generationIntentsPath(session, store), bytes);
}

} // namespace kippet
