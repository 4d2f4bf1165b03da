// How files enter the import queue: drops and opened files (collected, then
// flushed together), the file importer's answers, the re-pick of a failed
// file, and the reset and review end of the front end.

#include "views/controller/KippetController.h"

#include "sync/WharfenSyncController.h"

#include <QFileInfo>
#include <QTimer>

namespace kippet {

// Entries are lower case because importFiles lowers an extension before looking it up here.
const QStringList &KippetController::importableExtensions()
{
    static const QStringList extensions{QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("text"),
                                        QStringLiteral("zip")};
    return extensions;
}

// Patterns are listed in both cases since file dialogs can match case-sensitively. Keep them in
// step with importableExtensions(). The second filter lets a file without an extension be picked,
// which importFiles accepts.
const QStringList &KippetController::importableNameFilters()
{
    static const QStringList filters{
        QStringLiteral("App Store Connect exports (*.csv *.txt *.text *.zip *.CSV *.TXT *.TEXT *.ZIP)"),
        QStringLiteral("All files (*)"),
    };
    return filters;
}

// Unusable URLs are dropped without an error, so callers have to check for an empty result.
// Nothing is read here: each entry has empty contents and keeps its URL.
ImportFiles KippetController::importFiles(const QList<QUrl> &urls)
{
    ImportFiles files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString name = url.fileName();
        if (name.isEmpty() || QFileInfo(url.toLocalFile()).isDir())
            continue;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // "codes.CSV" gives "csv" and passes, "photo.png" is refused. Without a dot, or with the
        // only dot in front as in ".csv", the extension is empty and the file is let through.
        const QString extension = dot <= 0 ? QString() : name.mid(dot + 1).toLower();
        if (!extension.isEmpty() && !importableExtensions().contains(extension))
            continue;
        files.append({QByteArray(), name, std::nullopt, url});
    }
    return files;
}

// Only collects the files; flushPendingImports later takes the whole list. False means not ready
// or nothing usable, and the second case sets no error.
bool KippetController::acceptDroppedURLs(const QList<QUrl> &urls)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        return false;
    }
    const ImportFiles files = importFiles(urls);
    if (files.isEmpty())
        return false;
    setPendingImportFiles(m_pendingImportFiles + files);
    // Drops that arrive before the tick are flushed together; the tick dies
    // with the controller.
    QTimer::singleShot(m_environment.flushDelay, this, [this] { setImportFlushID(m_importFlushID + 1); });
    return true;
}

// Each accepted drop starts its own tick, so a flush can find the list already taken and then does
// nothing. When importing is not possible, the collected files are discarded.
QCoro::Task<void> KippetController::flushPendingImports(store::ModelContext *context)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        setPendingImportFiles({});
        co_return;
    }
    const ImportFiles files = m_pendingImportFiles;
    // Emptied before the wait below, so files dropped meanwhile gather in a fresh list and none is
    // queued twice.
    setPendingImportFiles({});
    if (!files.isEmpty())
        co_await enqueueImportFiles(files, context, false);
}

QCoro::Task<void> KippetController::handleImporterResult(KippetImporterResult result, store::ModelContext *context)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        co_return;
    }
    // Read before it is cleared, and cleared for every outcome, so a cancelled or failed re-pick
    // does not send a later, ordinary pick to the front of the queue.
    const bool repick = m_waitingForFilePickerRetry;
    setWaitingForFilePickerRetry(false);
    switch (result.kind) {
    case KippetImporterResult::chosen:
        co_await importPickedURLs(result.urls, context, repick);
        break;
    case KippetImporterResult::cancelled:
        // Cancelling an ordinary pick ends the import tied to this product; cancelling a re-pick
        // keeps the product. Either way the queue goes on.
        if (!repick)
            setAppDownloadImportProductID(std::nullopt);
        co_await processImportQueue(context);
        break;
    case KippetImporterResult::failed:
        setImportError(result.errorDescription);
        break;
    }
}

void KippetController::chooseFileAgain()
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        return;
    }
    // Set before the importer opens, so that handleImporterResult puts the newly picked file at
    // the front.
    setWaitingForFilePickerRetry(true);
    setImportNeedsFileSelection(false);
    setImportError(std::nullopt);
    setIsImporterPresented(true);
}

// The URLs are taken by value because a coroutine can outlive its caller's list. A pick with no
// usable file sets an error, where a drop only returns false.
QCoro::Task<void> KippetController::importPickedURLs(QList<QUrl> urls, store::ModelContext *context, bool atFront)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        co_return;
    }
    const ImportFiles files = importFiles(urls);
    if (files.isEmpty()) {
        setImportError(chooseUsableFileMessage);
        co_return;
    }
    co_await enqueueImportFiles(files, context, atFront);
}

QCoro::Task<void> KippetController::enqueueImportFiles(ImportFiles files, store::ModelContext *context, bool atFront)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        co_return;
    }
    const OptionalMemberIdentity identity = sessionIdentity();
    if (!identity)
        co_return;
    if (files.isEmpty()) {
        setImportError(dropUsableFileMessage);
        co_return;
    }
    // Files queued under another identity must not be imported for this one, so everything is
    // reset first. The order matters: resetImport also clears the queued identity and the context,
    // which are set just below.
    if (m_queuedIdentity && (m_queuedIdentity->memberID != identity->memberID
                             || m_queuedIdentity->workspaceID != identity->workspaceID))
        resetImport();
    setQueuedIdentity(identity);
    if (!m_importContext)
        setImportContext(context);
    // With b and c waiting, a re-picked a gives a, b, c; an ordinary a gives b, c, a.
    setQueuedImportFiles(atFront ? files + m_queuedImportFiles : m_queuedImportFiles + files);
    co_await processImportQueue(context);
}

// Drops the queued files, reviews and waiting publications together. The import error, the notice
// and the app download product are left as they are.
void KippetController::resetImport()
{
    // Changed before the read is cancelled, so that anything the cancelling sets off already sees
    // the new generation.
    setImportGeneration(QUuid::createUuid());
    if (m_currentFileRead)
        m_currentFileRead->cancel();
    setCurrentFileRead({});
    setImportInProgress(std::nullopt);
    setImportNeedsFileSelection(false);
    setWaitingForFilePickerRetry(false);
    setIsImporterPresented(false);
    setImportReviews({});
    setPendingImportFiles({});
    setQueuedImportFiles({});
    setQueuedIdentity(std::nullopt);
    setImportContext(nullptr);
    setActiveReviewContext(nullptr);
    setActiveReviewIdentity(std::nullopt);
    setImportStatus(std::nullopt);
    setIsImporting(false);
    setProcessingImportQueue(false);
    setImportedOfferToPublish(nullptr);
    setPendingPublicationOffers({});
    setSelectedProductID(std::nullopt);
}

QCoro::Task<void> KippetController::finishReview(store::ModelContext *context)
{
    // The identity is the key of the stored draft, so the draft goes before the identity is
    // cleared.
    if (m_activeReviewIdentity)
        removeReview(*m_activeReviewIdentity);
    setImportedOfferToPublish(nullptr);
    setActiveReviewIdentity(std::nullopt);
    setActiveReviewContext(nullptr);
    // The controller can be destroyed while the coroutine is suspended, so no member may be
    // touched after the wait until this pointer has been tested.
    QPointer<KippetController> self(this);
    co_await cancellableSleep(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    // The product is kept while files are still waiting and dropped once the queue is empty.
    if (m_queuedImportFiles.isEmpty())
        setAppDownloadImportProductID(std::nullopt);
    co_await processImportQueue(context);
}

} // namespace kippet
