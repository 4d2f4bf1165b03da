/*
 * Holds the state for generating Apple codes in one session scope: the selected app's purchases,
 * the options of one purchase, and the saved requests with the jobs reported for them. The loading
 * methods first make sure that the saved requests belong to the session. Each then notes the
 * epoch, and the two catalog loads also a sequence number, before waiting for the service; a reply
 * that no longer fits them is dropped. Reported jobs are merged into a copy of the request list,
 * which saveIntents stores before it becomes the visible list.
 */
#include "generation/WharfenCodeGenerationController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

#include <QHash>
#include <QSet>

namespace kippet {

const QString WharfenCodeGenerationController::storageErrorMessage =
    QStringLiteral("Saved code-generation requests could not be read. Contact Support before generating more codes.");
const QString WharfenCodeGenerationController::startConfirmation = QStringLiteral("GENERATE APPLE CODES");

namespace generation {

QString describe(const std::exception_ptr &error)
{
    // Rethrowing is the way to get the type back from a stored exception. The pointer must not be
    // null; the last handler gives a text even for types not derived from std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.description();
    } catch (const PlatformError &e) {
        return e.description();
    } catch (const CancelledError &) {
        return QStringLiteral("The request was cancelled.");
    } catch (const json::DecodeError &) {
        // The decoder's own detail is replaced by the general message for an unreadable reply.
        return cannotParseResponseError().description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace generation

namespace {

// Folds a job the service reported into its saved request.
void fold(WharfenGenerationIntent &intent, const WharfenGenerationJob &job)
{
    // The sync flag is raised only on the step into "completed". A repeated report of a completed
    // job leaves the flag as it is, so one that was cleared since is not raised again.
    const bool completed = job.status == QLatin1String("completed");
    if (completed && (!intent.job || intent.job->status != QLatin1String("completed")))
        intent.needsOfflineSync = true;
    // Worked out before the saved job is overwritten below. A pending import saved at revision 4
    // survives another report of revision 4 that still asks for "reviewImport"; a report of
    // revision 5 drops it together with its JSON.
    const bool keepsAction = intent.action == QStringLiteral("import") && intent.job
                             && intent.job->revision == job.revision
                             && job.nextAction == QLatin1String("reviewImport");
    intent.job = job;
    // A report from the service shows that the request arrived, so its outcome is no longer in
    // doubt.
    intent.outcomeUncertain = false;
    if (!keepsAction) {
        intent.action.reset();
        intent.actionJSON.reset();
    }
}

// A saved request that may be dropped when the file grows too large.
bool isPrunable(const WharfenGenerationIntent &intent)
{
    // Being finished is not enough: an entry with an uncertain outcome, a pending action or a sync
    // still due has to stay.
    const bool finished = (intent.job && generation::isTerminal(*intent.job)) || generation::isSet(intent.discardedUnstarted);
    return finished && !intent.outcomeUncertain && !intent.action && !generation::isSet(intent.needsOfflineSync);
}

} // namespace

WharfenCodeGenerationController::WharfenCodeGenerationController(CodeGenerationDependencies dependencies,
                                                                 QObject *parent)
    : QObject(parent), m_api(dependencies.api), m_store(std::move(dependencies.store)),
      m_canAccessProduct(std::move(dependencies.canAccessProduct)),
      m_refreshCatalog(std::move(dependencies.refreshCatalog)), m_clock(Clock::system()), m_epoch(uuid::newId())
{
}

WharfenCodeGenerationController::~WharfenCodeGenerationController() = default;

std::unique_ptr<CodeGenerationCompanion> makeCodeGenerationCompanion(CodeGenerationDependencies dependencies)
{
    return std::make_unique<WharfenCodeGenerationController>(std::move(dependencies));
}

void WharfenCodeGenerationController::setClock(std::shared_ptr<Clock> clock)
{
    // A null clock is ignored, so the one in use stays.
    if (clock)
        m_clock = std::move(clock);
}

bool WharfenCodeGenerationController::canAccess(const QString &productID) const
{
    // Without an access callback, access is denied for every product.
    return m_canAccessProduct && m_canAccessProduct(productID);
}

// Issue and link are replaced together, so that a link does not outlive the issue it belongs to.
void WharfenCodeGenerationController::setSetupProblem(std::optional<WharfenGenerationSetupIssue> issue,
                                                      std::optional<QUrl> url)
{
    assign(m_setupIssue, std::move(issue), &WharfenCodeGenerationController::setupIssueChanged);
    assign(m_setupURL, std::move(url), &WharfenCodeGenerationController::setupURLChanged);
}

// The pointer leads into m_intents and is good only until that list changes, so use it before
// calling saveIntents.
const WharfenGenerationIntent *WharfenCodeGenerationController::findIntent(const QString &requestID) const
{
    for (const WharfenGenerationIntent &intent : m_intents) {
        if (intent.id == requestID)
            return &intent;
    }
    return nullptr;
}

void WharfenCodeGenerationController::endWork(const Self &self, const QString &epoch, const Session &session)
{
    // Work begun before a reset must not clear the flags of work started after it.
    if (!stillCurrent(self, epoch, session))
        return;
    self->setIsWorking(false);
    self->setProgress(std::nullopt);
}

// ---- state, scope and saved requests

void WharfenCodeGenerationController::reset()
{
    assign(m_scope, std::optional<QString>(), &WharfenCodeGenerationController::scopeChanged);
    // The new epoch makes isCurrent fail for calls still waiting on the service, so their replies
    // are dropped. The sequence numbers are not set back, so a number noted earlier does not come
    // round again.
    assign(m_epoch, uuid::newId(), &WharfenCodeGenerationController::epochChanged);
    assign(m_productContext, std::optional<QString>(), &WharfenCodeGenerationController::productContextChanged);
    assign(m_purchases, QList<WharfenApplePurchase>(), &WharfenCodeGenerationController::purchasesChanged);
    assign(m_purchasesLoadedFor, std::optional<QString>(), &WharfenCodeGenerationController::purchasesLoadedForChanged);
    assign(m_options, std::optional<WharfenAppleGenerationOptions>(), &WharfenCodeGenerationController::optionsChanged);
    setIntents({});
    setIsLoading(false);
    setIsWorking(false);
    setProgress(std::nullopt);
    setErrorMessage(std::nullopt);
    assign(m_storageError, std::optional<QString>(), &WharfenCodeGenerationController::storageErrorChanged);
    assign(m_finishingSyncError, std::optional<QString>(), &WharfenCodeGenerationController::finishingSyncErrorChanged);
    setSetupProblem(std::nullopt, std::nullopt);
}

void WharfenCodeGenerationController::loadIntentsIfNeeded(const Session &session)
{
    const QString key = scopeKey(session, m_store);
    // Same scope: the list in memory stays, and the store is not read again.
    if (m_scope == key)
        return;
    reset();
    // Set before the store is read, so a failed read is not repeated at each call; the storage
    // error then stays until the next reset.
    assign(m_scope, std::optional<QString>(key), &WharfenCodeGenerationController::scopeChanged);
    try {
        setIntents(loadGenerationIntents(session, m_store));
    } catch (...) {
        // While this error stands, the loads stop early and saveIntents throws, so requests that
        // could not be read are not overwritten by a shorter list.
        assign(m_storageError, std::optional<QString>(storageErrorMessage),
               &WharfenCodeGenerationController::storageErrorChanged);
    }
}

void WharfenCodeGenerationController::selectProduct(const QString &productID, const Session &session)
{
    loadIntentsIfNeeded(session);
    if (m_productContext == productID)
        return;
    assign(m_productContext, std::optional<QString>(productID), &WharfenCodeGenerationController::productContextChanged);
    // The epoch stays the same on a change of product, so raising both numbers is what makes loads
    // for the former product stale.
    assign(m_catalogSequence, m_catalogSequence + 1, &WharfenCodeGenerationController::catalogSequenceChanged);
    assign(m_optionsSequence, m_optionsSequence + 1, &WharfenCodeGenerationController::optionsSequenceChanged);
    assign(m_purchases, QList<WharfenApplePurchase>(), &WharfenCodeGenerationController::purchasesChanged);
    assign(m_purchasesLoadedFor, std::optional<QString>(), &WharfenCodeGenerationController::purchasesLoadedForChanged);
    assign(m_options, std::optional<WharfenAppleGenerationOptions>(), &WharfenCodeGenerationController::optionsChanged);
    // A load that has become stale no longer clears this flag itself, as finishLoading skips it.
    setIsLoading(false);
    setSetupProblem(std::nullopt, std::nullopt);
    // Progress and error text may belong to the running work, which goes on across a change of
    // product, so they are left alone.
    if (m_isWorking)
        return;
    setProgress(std::nullopt);
    setErrorMessage(std::nullopt);
    assign(m_finishingSyncError, std::optional<QString>(), &WharfenCodeGenerationController::finishingSyncErrorChanged);
}

std::optional<WharfenGenerationIntent> WharfenCodeGenerationController::activeIntent(const QString &productID) const
{
    for (const WharfenGenerationIntent &intent : m_intents) {
        if (intent.productID != productID || generation::isSet(intent.discardedUnstarted))
            continue;
        // A request counts as active while it has no job, while its job is not terminal, or while
        // a finished job still waits for its offline sync. The first match in list order is
        // returned, as a copy.
        if (!intent.job || !generation::isTerminal(*intent.job) || generation::isSet(intent.needsOfflineSync))
            return intent;
    }
    return std::nullopt;
}

bool WharfenCodeGenerationController::isCurrent(const QString &epoch, const Session &session) const
{
    // The scope alone is not enough: after a change from one session to another and back, the
    // scope key is the same again but the epoch differs.
    return epoch == m_epoch && m_scope && *m_scope == scopeKey(session, m_store);
}

void WharfenCodeGenerationController::saveIntents(const QList<WharfenGenerationIntent> &intents,
                                                  const Session &session)
{
    if (m_storageError)
        throw WharfenPromoAPIError(0, *m_storageError);
    // Each pass either stores the list, throws, or removes one entry, so the loop ends. The
    // visible list changes only after a successful save and then lacks the removed entries too.
    QList<WharfenGenerationIntent> list = intents;
    for (;;) {
        try {
            saveGenerationIntents(list, session, m_store);
            setIntents(std::move(list));
            return;
        } catch (const PlatformError &error) {
            if (!generation::isTooLargeError(error))
                throw;
            qsizetype oldest = -1;
            for (qsizetype i = 0; i < list.size(); ++i) {
                // Picks the prunable entry with the earliest creation time; between equal times
                // the one nearer the front goes.
                if (isPrunable(list[i]) && (oldest < 0 || list[i].createdAt < list[oldest].createdAt))
                    oldest = i;
            }
            // Nothing may be dropped, so the size error goes to the caller and both the store and
            // the visible list keep their former content.
            if (oldest < 0)
                throw;
            list.removeAt(oldest);
        }
    }
}

// ---- purchases and options

QCoro::Task<bool> WharfenCodeGenerationController::loadPurchases(QString productID, Session session,
                                                                 CancellationToken token)
{
    // Checked before any state changes, so a call cancelled in advance does not disturb a load
    // that is already running.
    if (token.isCancelled())
        co_return false;
    loadIntentsIfNeeded(session);
    if (!m_productContext)
        selectProduct(productID, session);
    // Only the selected product is loaded; a call for another one does not switch the selection.
    if (!canAccess(productID) || m_productContext != productID || m_storageError)
        co_return false;

    const Self self(this);
    const QString epoch = m_epoch;
    // Taking a new number makes an earlier purchase load stale, even one for the same product.
    assign(m_catalogSequence, m_catalogSequence + 1, &WharfenCodeGenerationController::catalogSequenceChanged);
    const qint64 sequence = m_catalogSequence;
    setIsLoading(true);
    setProgress(QStringLiteral("Loading App Store purchases…"));
    setErrorMessage(std::nullopt);
    assign(m_purchasesLoadedFor, std::optional<QString>(), &WharfenCodeGenerationController::purchasesLoadedForChanged);
    setSetupProblem(std::nullopt, std::nullopt);

    // Pages are collected here and published only after the last one, so a failure halfway does
    // not leave a partial catalog that looks complete.
    QList<WharfenApplePurchase> gathered;
    QSet<QString> keys;
    QSet<QString> cursors;
    int followUps = 0;
    std::optional<QString> cursor;
    bool stored = false;
    std::exception_ptr failure;
    try {
        for (;;) {
            WharfenPromoCall call;
            call.path = {productID, QStringLiteral("apple"), QStringLiteral("purchases")};
            if (cursor)
                call.query.insert(QStringLiteral("cursor"), *cursor);
            const WharfenApplePurchaseResponse page =
                co_await m_api->request<WharfenApplePurchaseResponse>(call, session, token);
            // The controller may be gone after the wait, so this test has to come before any use
            // of its members.
            if (!self)
                co_return false;
            // A stale reply leaves the loop without an exception, so it causes no error message
            // and the method answers false.
            if (token.isCancelled() || !isCurrent(epoch, session) || !canAccess(productID)
                || m_productContext != productID || m_catalogSequence != sequence)
                break;

            const WharfenApplePurchaseCatalog &catalog = page.catalog;
            if (catalog.productId != productID)
                throw generation::cannotParseResponseError();
            for (const WharfenApplePurchase &purchase : catalog.purchases) {
                // Also catches a purchase that two pages share, since the keys are kept across
                // pages; one duplicate rejects the whole catalog.
                if (keys.contains(purchase.purchaseKey()))
                    throw generation::cannotParseResponseError();
                keys.insert(purchase.purchaseKey());
                gathered.append(purchase);
            }
            if (gathered.size() > maximumCatalogPurchases)
                throw generation::cannotParseResponseError();
            if (!catalog.nextCursor || catalog.nextCursor->isEmpty()) {
                assign(m_purchases, gathered, &WharfenCodeGenerationController::purchasesChanged);
                assign(m_purchasesLoadedFor, std::optional<QString>(productID),
                       &WharfenCodeGenerationController::purchasesLoadedForChanged);
                stored = true;
                break;
            }
            // A cursor seen before would lead back to pages already read.
            if (cursors.contains(*catalog.nextCursor))
                throw generation::cannotParseResponseError();
            cursors.insert(*catalog.nextCursor);
            setProgress(QStringLiteral("Loading purchases… %1 found").arg(gathered.size()));
            // The first page is not counted as a follow-up. With a limit of 3 pages, the counter
            // is 0 and 1 after the first two; after the third it is 2, and a further cursor ends
            // in the error.
            if (followUps >= maximumCatalogPages - 1)
                throw WharfenPromoAPIError(0, QStringLiteral("The purchase catalog is too large to load safely. Contact Support."));
            ++followUps;
            cursor = *catalog.nextCursor;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // Reported only while this is still the newest load in the same scope; a cancellation stays
    // silent.
    if (failure && isCurrent(epoch, session) && m_catalogSequence == sequence && !isCancellation(failure)) {
        setErrorMessage(generation::describe(failure));
        applySetupIssue(failure);
    }
    // Also reached after a cancellation, where the loading flag would otherwise stay set. A stale
    // load may call it too, because it checks the numbers itself.
    finishLoading(epoch, session, sequence, Sequence::catalog);
    co_return stored;
}

QCoro::Task<void> WharfenCodeGenerationController::loadOptions(QString productID, WharfenApplePurchase purchase,
                                                               Session session, CancellationToken token)
{
    loadIntentsIfNeeded(session);
    if (!m_productContext)
        selectProduct(productID, session);
    if (!canAccess(productID) || m_productContext != productID || m_storageError)
        co_return;

    const Self self(this);
    const QString epoch = m_epoch;
    // Options have their own number, so choosing another purchase does not make a running purchase
    // load stale.
    assign(m_optionsSequence, m_optionsSequence + 1, &WharfenCodeGenerationController::optionsSequenceChanged);
    const qint64 sequence = m_optionsSequence;
    // Cleared before the request, so the options of the former purchase are not shown for the new
    // one while it loads.
    assign(m_options, std::optional<WharfenAppleGenerationOptions>(), &WharfenCodeGenerationController::optionsChanged);
    setIsLoading(true);
    setProgress(QStringLiteral("Loading offers and regions…"));
    setErrorMessage(std::nullopt);
    setSetupProblem(std::nullopt, std::nullopt);

    std::exception_ptr failure;
    try {
        WharfenPromoCall call;
        call.path = {productID, QStringLiteral("apple"), QStringLiteral("purchases"), purchase.kind, purchase.id,
                     QStringLiteral("options")};
        call.query.insert(QStringLiteral("purchaseToken"), purchase.purchaseToken);
        const WharfenAppleGenerationOptionsResponse reply =
            co_await m_api->request<WharfenAppleGenerationOptionsResponse>(call, session, token);
        if (!self)
            co_return;
        if (isCurrent(epoch, session) && m_productContext == productID && m_optionsSequence == sequence) {
            // Options for another purchase are treated as an unreadable reply, because a request
            // built on them would not fit this purchase.
            if (reply.options.purchase.purchaseKey() != purchase.purchaseKey())
                throw generation::cannotParseResponseError();
            assign(m_options, std::optional<WharfenAppleGenerationOptions>(reply.options),
                   &WharfenCodeGenerationController::optionsChanged);
            // reusableOptions measures the age of the options from this instant.
            assign(m_optionsLoadedAt, std::optional<QDateTime>(now()),
                   &WharfenCodeGenerationController::optionsLoadedAtChanged);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isCurrent(epoch, session) && m_optionsSequence == sequence && !isCancellation(failure)) {
        setErrorMessage(generation::describe(failure));
        applySetupIssue(failure);
    }
    finishLoading(epoch, session, sequence, Sequence::options);
}

std::optional<WharfenAppleGenerationOptions>
WharfenCodeGenerationController::reusableOptions(const WharfenApplePurchase &purchase, const QDateTime &now) const
{
    // Options are not reused while anything is loading, nor for a purchase with a different key.
    if (!m_options || m_options->purchase.purchaseKey() != purchase.purchaseKey() || m_isLoading || !m_optionsLoadedAt)
        return std::nullopt;
    // An age exactly equal to the limit already counts as too old.
    if (m_optionsLoadedAt->msecsTo(now) >= optionsReuseMilliseconds)
        return std::nullopt;
    return m_options;
}

void WharfenCodeGenerationController::finishLoading(const QString &epoch, const Session &session, qint64 sequence,
                                                    Sequence which)
{
    // Each kind of load is compared with its own counter; an older load that ends late must not
    // hide the progress of a newer one.
    const qint64 current = which == Sequence::catalog ? m_catalogSequence : m_optionsSequence;
    if (!isCurrent(epoch, session) || current != sequence)
        return;
    setIsLoading(false);
    setProgress(std::nullopt);
}

// ---- jobs

QCoro::Task<void> WharfenCodeGenerationController::refreshSavedGenerations(QString productID, Session session,
                                                                           CancellationToken token)
{
    loadIntentsIfNeeded(session);
    if (!canAccess(productID) || m_storageError || m_isWorking)
        co_return;

    const Self self(this);
    const QString epoch = m_epoch;
    // Remembers each request as it was when the list was asked for, to show later which ones
    // changed during the wait. Ids are lowered so that letter case does not matter.
    QHash<QString, WharfenGenerationIntent> snapshot;
    for (const WharfenGenerationIntent &intent : m_intents) {
        const QString key = intent.id.toLower();
        if (!snapshot.contains(key))
            snapshot.insert(key, intent);
    }

    std::exception_ptr failure;
    try {
        WharfenPromoCall call;
        call.path = {productID, QStringLiteral("apple"), QStringLiteral("generation-jobs")};
        const WharfenGenerationJobsResponse reply =
            co_await m_api->request<WharfenGenerationJobsResponse>(call, session, token);
        if (!stillCurrent(self, epoch, session))
            co_return;

        // Starts from the list as it is after the wait, not from the snapshot, so requests added
        // meanwhile are kept.
        QList<WharfenGenerationIntent> working = m_intents;
        for (const WharfenGenerationJob &job : reply.jobs) {
            // One unfit job rejects the whole reply; nothing has been stored by then, since only
            // the local copy was changed.
            if (job.productId != productID || !uuid::isUuidText(job.requestId))
                throw generation::cannotParseResponseError();
            qsizetype found = -1;
            for (qsizetype i = 0; i < working.size(); ++i) {
                if (generation::sameRequestID(working[i].id, job.requestId)) {
                    found = i;
                    break;
                }
            }
            if (found >= 0) {
                WharfenGenerationIntent &intent = working[found];
                if (intent.productID != job.productId)
                    throw generation::cannotParseResponseError();
                const auto before = snapshot.constFind(intent.id.toLower());
                // The reply may be older than such a change, so the local entry wins. A second job
                // with the id of an entry appended below is skipped here too, as the snapshot
                // lacks it.
                if (before == snapshot.constEnd() || !(*before == intent))
                    continue; // changed while the list was on its way
                // A saved revision 5 is not replaced by a reported 4, while an equal revision is
                // folded in again.
                if (intent.job && intent.job->revision > job.revision)
                    continue;
                fold(intent, job);
            } else {
                // The service knows a job that has no saved request here, so an entry is made from
                // the job alone. Its creation time is the moment of discovery by this controller's
                // clock, and a job already completed is marked for offline sync at once.
                WharfenGenerationIntent intent;
                intent.id = job.requestId;
                intent.productID = productID;
                intent.createdAt = now();
                intent.job = job;
                intent.outcomeUncertain = false;
                intent.needsOfflineSync = job.status == QLatin1String("completed");
                working.append(intent);
            }
        }
        // All changes are stored in one go; if that fails, the visible list stays as it was and
        // the error is shown below.
        saveIntents(working, session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && stillCurrent(self, epoch, session) && !isCancellation(failure))
        setErrorMessage(generation::describe(failure));
}

// Takes over one job for a request that is already saved. A job with another request id or product
// throws, and so does a failed save, so callers have to be ready for exceptions.
void WharfenCodeGenerationController::recordJob(const WharfenGenerationJob &job, const QString &requestID,
                                                const Session &session)
{
    const WharfenGenerationIntent *saved = findIntent(requestID);
    if (!saved || !generation::sameRequestID(job.requestId, requestID) || job.productId != saved->productID)
        throw generation::cannotParseResponseError();
    // An outdated report is ignored completely, including its setup code.
    if (saved->job && saved->job->revision > job.revision)
        return;

    // The merge is made on a copy, so a failed save leaves the visible requests unchanged.
    QList<WharfenGenerationIntent> working = m_intents;
    for (WharfenGenerationIntent &intent : working) {
        if (intent.id == requestID) {
            fold(intent, job);
            break;
        }
    }
    saveIntents(working, session);

    // The setup card belongs to the selected product; a job of another product is saved but does
    // not touch the card.
    if (m_productContext == job.productId) {
        // A job without a known setup code gives no issue, which clears a problem shown earlier.
        const std::optional<WharfenGenerationSetupIssue> issue = generationSetupIssue(job.setupCode);
        std::optional<QUrl> url;
        if (issue && job.setupUrl) {
            // Strict parsing refuses a malformed link instead of repairing it. Host, path and
            // query are not judged here; validatedSetupURL does that.
            const QUrl read(*job.setupUrl, QUrl::StrictMode);
            if (read.isValid() && !job.setupUrl->isEmpty())
                url = read;
        }
        setSetupProblem(issue, url);
    }
}

void WharfenCodeGenerationController::applySetupIssue(const std::exception_ptr &error)
{
    // Only a service error can name a setup issue. Other exceptions are swallowed on purpose, as
    // the callers have already set the error message, and an unknown code leaves the setup state
    // unchanged.
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        if (const std::optional<WharfenGenerationSetupIssue> issue = generationSetupIssue(e.code))
            setSetupProblem(issue, e.setupURL);
    } catch (...) {
    }
}

} // namespace kippet

#include "moc_WharfenCodeGenerationController.cpp"
