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
    return uuid::isUuidText(a) && uuid::isUuidText(b) && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isTerminal(const WharfenGenerationJob &job)
{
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
        throw generation::tooLargeError();
    } catch (const PlatformError &error) {
        if (error.is(PlatformError::posixDomain, ENOENT))
            return {};
        throw;
    }

    QList<WharfenGenerationIntent> intents = json::decode<QList<WharfenGenerationIntent>>(bytes);
    QSet<QString> ids;
    for (const WharfenGenerationIntent &intent : intents)
        ids.insert(intent.id);
    if (ids.size() != intents.size())
        throw generation::cannotParseResponseError();
    for (const WharfenGenerationIntent &intent : intents) {
        if (!uuid::isUuidText(intent.id) || intent.productID.isEmpty()
            || intent.requestJSON.size() > generation::requestBodyLimit)
            throw generation::cannotParseResponseError();
    }
    return intents;
}

void saveGenerationIntents(const QList<WharfenGenerationIntent> &intents,
                           const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    statefile::ensurePrivateFolder(store.root);
    const QByteArray bytes = json::encodeBytes(intents);
    if (bytes.size() > generation::intentsFileLimit)
        throw generation::tooLargeError();
    // The writer gives the temporary file mode 0600 before it replaces the
    // old one, so the saved requests are never readable by others.
    statefile::writeAtomically(generationIntentsPath(session, store), bytes);
}

} // namespace kippet
