// The import queue: one file at a time is read (on the thread pool, with
// cancellation between chunks), expanded when it is an archive (its code
// files go to the front of the queue), parsed, drafted, looked up with the
// service when its name carries an offer id, and committed; the run waits
// while the publish sheet shows a committed offer.

#include "views/controller/KippetController.h"

#include "library/import/ArchiveReader.h"
#include "platform/Uuid.h"
#include "platform/async/WorkerPool.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/ImportMessages.h"

#include <QSet>

namespace kippet {

namespace {

QString withEllipsis(const char *verb, const QString &filename)
{
    return QString::fromUtf8(verb) + filename + QStringLiteral("\u2026");
}

// What a step on the thread pool gave: its value, or its failure.
template <class Result>
struct StepResult {
    std::optional<Result> value;
    std::exception_ptr failure;
};

template <class Result, class Work>
QCoro::Task<StepResult<Result>> poolStep(Work work)
{
    StepResult<Result> result;
    try {
        auto running = onWorkerPool(std::move(work));
        result.value = co_await std::move(running);
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

// A pool step that a reset cancels through currentFileRead; the handle is
// cleared again unless a reset already replaced the epoch.
template <class Result, class Work>
QCoro::Task<StepResult<Result>> cancellableStep(QPointer<KippetController> controller, QUuid epoch, Work work)
{
    auto source = std::make_shared<CancellationSource>();
    controller->setCurrentFileRead(source);
    const CancellationToken token = source->token();
    auto running = poolStep<Result>([work, token] { return work(token); });
    StepResult<Result> result = co_await std::move(running);
    if (controller && controller->importGeneration() == epoch)
        controller->setCurrentFileRead({});
    co_return result;
}

} // namespace

const WharfenPromoProduct *KippetController::matchingLiveProduct(const QList<WharfenPromoProduct> &products,
                                                                 const CSVParseResult &parsed)
{
    for (const WharfenPromoProduct &product : products) {
        if (parsed.codes.isEmpty() ? !product.appStoreId.has_value()
                                   : product.appStoreId == parsed.codes.constFirst().adamId)
            return &product;
    }
    return nullptr;
}

void KippetController::endQueueRun(const QUuid &epoch)
{
    if (m_importGeneration != epoch)
        return;
    // The file the run was on is dropped with it (a failure, another member).
    setImportInProgress(std::nullopt);
    setProcessingImportQueue(false);
    setIsImporting(false);
    setImportStatus(std::nullopt);
}

QCoro::Task<void> KippetController::processImportQueue(store::ModelContext *contextArgument)
{
    if (m_processingImportQueue || m_importedOfferToPublish || m_activeReviewIdentity || m_importError
        || m_waitingForFilePickerRetry || !canImport())
        co_return;
    const OptionalMemberIdentity startIdentity = sessionIdentity();
    if (!startIdentity)
        co_return;
    const memberauth::WharfenMemberIdentity identity = *startIdentity;
    auto sameMember = [&identity](const memberauth::WharfenMemberIdentity &other) {
        return other.memberID == identity.memberID && other.workspaceID == identity.workspaceID;
    };
    if (m_queuedIdentity && !sameMember(*m_queuedIdentity)) {
        resetImport();
        co_return;
    }
    store::ModelContext *context = m_importContext ? m_importContext.data() : contextArgument;
    setImportContext(context);
    const QPointer<store::ModelContext> runContext(context);
    presentNextPublication();
    if (m_importedOfferToPublish)
        co_return;
    if (m_queuedImportFiles.isEmpty()) {
        setImportContext(nullptr);
        setQueuedIdentity(std::nullopt);
        co_return;
    }
    setImportNeedsFileSelection(false);
    const QUuid epoch = m_importGeneration;
    setProcessingImportQueue(true);

    QPointer<KippetController> self(this);
    enum class Resume { go, dropped, ended };
    // After every suspension: a reset (new epoch) drops the run silently;
    // another member, or none, ends it and leaves the queue as it is.
    auto check = [&]() {
        if (!self || self->m_importGeneration != epoch)
            return Resume::dropped;
        const OptionalMemberIdentity now = self->sessionIdentity();
        if (!now || !sameMember(*now)) {
            self->endQueueRun(epoch);
            return Resume::ended;
        }
        return Resume::go;
    };
    auto fail = [&](const QString &message) {
        setImportError(message);
        endQueueRun(epoch);
    };

    for (;;) {
        if (m_queuedImportFiles.isEmpty()) {
            endQueueRun(epoch);
            co_return;
        }
        if (check() != Resume::go)
            co_return;
        ImportFiles queue = m_queuedImportFiles;
        KippetImportFile file = queue.takeFirst();
        // Kept on disk, with the rest, until committed or dropped.
        m_importInProgress = file;
        setQueuedImportFiles(queue);
        const QString name = file.filename;
        setIsImporting(true);
        setImportStatus(withEllipsis(file.sourceURL ? "Opening " : "Reading ", name));

        co_await cancellableSleep(std::chrono::milliseconds(0));
        if (check() != Resume::go)
            co_return;
        if (file.readError) {
            fail(name + QStringLiteral(": ") + *file.readError);
            co_return;
        }

        if (file.sourceURL) {
            // The wait holds no token: nothing but a reset (seen by the check)
            // ends it early.
            co_await cancellableSleep(m_environment.readDelay);
            if (check() != Resume::go)
                co_return;
            const QUrl url = *file.sourceURL;
            std::shared_ptr<KippetImportReading> reader = m_importFileReader;
            auto reading = cancellableStep<QByteArray>(
                self, epoch, [reader, url](const CancellationToken &token) { return reader->read(url, readLimit, token); });
            const StepResult<QByteArray> bytes = co_await std::move(reading);
            if (check() != Resume::go)
                co_return;
            if (bytes.failure) {
                if (isCodeFileError(bytes.failure)) {
                    fail(importFailureMessage(name, bytes.failure));
                } else {
                    setImportNeedsFileSelection(true);
                    if (const std::optional<QString> found = notAFileMessage(name, bytes.failure))
                        fail(*found);
                    else
                        fail(isPermissionError(bytes.failure) ? couldNotOpenMessage(name) : couldNotReadMessage(name));
                }
                co_return;
            }
            file.data = *bytes.value;
            file.sourceURL.reset();
            setImportStatus(withEllipsis("Reading ", name));
        }

        if (name.toLower().endsWith(QStringLiteral(".zip"))) {
            const QByteArray archive = file.data;
            auto expanding = cancellableStep<ImportFiles>(self, epoch, [archive](const CancellationToken &token) {
                return KippetArchiveReader::codeFiles(archive, token);
            });
            const StepResult<ImportFiles> members = co_await std::move(expanding);
            if (check() != Resume::go)
                co_return;
            if (members.failure) {
                // The archive itself is small; what is too large is its content.
                fail(archiveTooLargeMessage(name, members.failure).value_or(importFailureMessage(name, members.failure)));
                co_return;
            }
            // The archive's code files take its place.
            m_importInProgress.reset();
            setQueuedImportFiles(*members.value + m_queuedImportFiles);
            keepImportQueue();
            continue;
        }

        const QByteArray data = file.data;
        auto parsing = poolStep<CSVParseResult>([data, name] { return PromoCSVParser::parse(data, name); });
        const StepResult<CSVParseResult> parsedStep = co_await std::move(parsing);
        if (check() != Resume::go)
            co_return;
        if (parsedStep.failure) {
            fail(importFailureMessage(name, parsedStep.failure));
            co_return;
        }
        const CSVParseResult &parsed = *parsedStep.value;
        if (parsed.codes.isEmpty()) {
            fail(QStringLiteral("No codes found in ") + name + QStringLiteral("."));
            co_return;
        }

        ImportDraft draft(file, parsed);

        // An export named by its offer id, of one app that is live here: the
        // service looks the batch up in App Store Connect to fill the form.
        const std::optional<QString> batchID = PromoCSVParser::offerID(name);
        QSet<QString> appIDs;
        for (qsizetype i = 0; i < parsed.codes.size(); ++i)
            appIDs.insert(parsed.codes.adamId(i));
        const WharfenPromoProduct *live =
            batchID && appIDs.size() == 1 ? matchingLiveProduct(m_wharfen->products(), parsed) : nullptr;
        if (live) {
            const QString productID = live->id;
            setImportStatus(withEllipsis("Checking App Store Connect for ", name));
            auto lookup = m_wharfen->resolveAppleBatch(productID, *batchID);
            const std::optional<WharfenBatchResolution> resolution = co_await std::move(lookup);
            if (check() != Resume::go)
                co_return;
            if (!resolution) {
                draft.lookupUnavailable = true;
            } else if (!resolution->match) {
                draft.lookupUnavailable = true;
                draft.appleVerification = resolution->verification;
                draft.appleLookupMessage = resolution->message;
            } else {
                if (!m_wharfen->lastSyncedAt()) {
                    setImportStatus(QStringLiteral("Syncing your offers\u2026"));
                    auto refreshing = m_wharfen->refreshCatalogIfIdle();
                    co_await std::move(refreshing);
                    if (check() != Resume::go)
                        co_return;
                }
                const WharfenBatchMatch &match = *resolution->match;
                const QString typed = draft.fields.name.trimmed();
                draft.fields = OfferClassifyFields(typed.isEmpty() ? match.publicName : typed, match.details);
                draft.verifiedWithApple = true;
                draft.appleVerification = match.verification ? match.verification : resolution->verification;
            }
        }

        setImportStatus(withEllipsis("Preparing ", name));
        if (!runContext) {
            // The library closed while the file was read.
            endQueueRun(epoch);
            co_return;
        }
        const bool committed = commitDraft({ImportCommitItem{parsed, name, std::nullopt}}, context, draft,
                                           uuid::newId(), identity);
        if (committed)
            setImportInProgress(std::nullopt);
        if (check() != Resume::go)
            co_return;
        if (!committed) {
            endQueueRun(epoch);
            co_return;
        }
        presentNextPublication();
        if (m_importedOfferToPublish) {
            endQueueRun(epoch);
            co_return;
        }
    }
}

} // namespace kippet
