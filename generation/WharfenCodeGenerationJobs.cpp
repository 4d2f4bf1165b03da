// The generation operations of WharfenCodeGenerationController: preparing
// and starting a job, job actions, status checks, finishing after import,
// continuing and cancelling.

#include "generation/WharfenCodeGenerationController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

namespace kippet {

namespace {

// The product's "apple", "generation-jobs" path.
QStringList jobsPath(const QString &productID)
{
    return {productID, QStringLiteral("apple"), QStringLiteral("generation-jobs")};
}

// Builds one service call. Only a call with a body gets the 90 second limit, so the prepare and
// action posts carry it, while the lookup in checkSavedRequest keeps the default timeout of
// WharfenPromoCall.
WharfenPromoCall jobCall(const QString &method, QStringList path, std::optional<QByteArray> rawBody = std::nullopt)
{
    WharfenPromoCall call;
    call.method = method;
    call.path = std::move(path);
    call.rawBody = std::move(rawBody);
    if (call.rawBody)
        call.timeout = WharfenCodeGenerationController::actionTimeout;
    return call;
}

// Each prefix ends with a space because the description of the failure is appended directly to it.
const QString prepareFailurePrefix =
    QStringLiteral("The saved request needs a status check. It will not generate a second batch. ");
const QString continueFailurePrefix = QStringLiteral("This request is saved. Check its status before continuing. ");
const QString checkFailurePrefix = QStringLiteral("Could not check this saved request. Keep it and retry when connected. ");

// Tells a service error from every other exception by rethrowing it. The error is copied into the
// caller's storage, so the returned pointer is valid only as long as that storage. The exception
// pointer must not be null, since rethrowing a null one is undefined; callers check for a failure
// first.
const WharfenPromoAPIError *promoError(const std::exception_ptr &error, WharfenPromoAPIError *storage)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        *storage = e;
        return storage;
    } catch (...) {
        return nullptr;
    }
}

// The service's refusal of an import body that can no longer be accepted
// (the used-code history was reset, the import's target changed or went):
// sending the same body again can only be refused again.
bool refusesImportAsStale(const std::exception_ptr &error)
{
    static const QSet<QString> staleImportCodes{
        QStringLiteral("history_changed"), QStringLiteral("import_classification_changed"),
        QStringLiteral("import_target_deleted"), QStringLiteral("offer_deleted")};
    WharfenPromoAPIError storage(0, QString());
    const WharfenPromoAPIError *refusal = promoError(error, &storage);
    // Both a 4xx status and a listed code are needed. A 409 with "history_changed" counts as
    // stale; a 500 with the same code does not, and neither does a 409 without a code.
    return refusal && refusal->status >= 400 && refusal->status <= 499 && refusal->code
           && staleImportCodes.contains(*refusal->code);
}

} // namespace

void WharfenCodeGenerationController::reportSendFailure(const std::exception_ptr &error, const QString &prefix,
                                                        const std::optional<QString> &setupProductID)
{
    // The setup problem is taken over only while the failing app is still the selected one, so a
    // late failure cannot put its setup hint on another app's page. The message itself is set
    // either way.
    if (setupProductID && m_productContext == setupProductID)
        applySetupIssue(error);
    setErrorMessage(prefix + generation::describe(error));
}

// ---- preparing and starting

QCoro::Task<std::optional<WharfenGenerationIntent>>
WharfenCodeGenerationController::prepareGeneration(WharfenGenerationRequest request, QString productID,
                                                   Session session, bool startImmediately, CancellationToken token)
{
    // The saved requests have to be loaded before the checks below, because both the storage error
    // and activeIntent depend on them.
    loadIntentsIfNeeded(session);
    std::optional<QString> invalid;
    if (m_options)
        invalid = request.validationMessage(*m_options, now());
    // A validation message takes precedence over the general one, so the user reads the concrete
    // reason when the options are loaded but a choice is not valid.
    if (!canAccess(productID) || m_isWorking || m_storageError || !m_options || invalid) {
        setErrorMessage(invalid.value_or(QStringLiteral("Load the purchase and review its choices first.")));
        co_return std::nullopt;
    }
    // An app has at most one unfinished request at a time. Without this check a second prepare
    // could be sent while the outcome of the first is still open.
    if (activeIntent(productID)) {
        setErrorMessage(QStringLiteral("Finish or check the saved generation before starting another."));
        co_return std::nullopt;
    }

    // A copy, because m_options can be replaced while the service is being asked. The answer has
    // to be compared with the offers this request was validated against.
    const WharfenAppleGenerationOptions options = *m_options;
    WharfenGenerationIntent intent;
    intent.id = request.requestId;
    intent.productID = productID;
    intent.createdAt = now();
    // Marked uncertain before anything is sent. If the app ends or the answer is lost, the file
    // then shows a request that needs a status check, not one that never left the device.
    intent.outcomeUncertain = true;
    try {
        intent.requestJSON = request.encoded();
        QList<WharfenGenerationIntent> list = m_intents;
        list.append(intent);
        saveIntents(list, session);
    } catch (...) {
        // The save failed before any call was made, which is why the message can say that no codes
        // were generated.
        setErrorMessage(QStringLiteral("Could not save this request. No codes were generated. ")
                        + generation::describe(std::current_exception()));
        co_return std::nullopt;
    }

    const Self self(this);
    // The epoch is copied so that a reset during a wait can be noticed: the reset replaces
    // m_epoch, and the comparison with this copy then fails.
    const QString epoch = m_epoch;
    setIsWorking(true);
    setProgress(QStringLiteral("Checking your choices with Apple…"));
    setErrorMessage(std::nullopt);

    std::exception_ptr failure;
    try {
        const WharfenPromoCall call = jobCall(QStringLiteral("POST"), jobsPath(productID) << QStringLiteral("prepare"),
                                              intent.requestJSON);
        const WharfenGenerationJobResponse answer =
            co_await m_api->request<WharfenGenerationJobResponse>(call, session, token);
        if (!stillCurrent(self, epoch, session))
            co_return std::nullopt;
        // A failure to save the job lands in the handler below like a service failure. The request
        // then asks for a status check, although the service has already answered.
        recordJob(answer.job, request.requestId, session);

        // For a request that names an Apple offer, the review must describe that same offer. The
        // expected details are the loaded offer's, with the expiry and environment of the request
        // put in. An offer id missing from the options leaves this false, so nothing starts
        // automatically. Without an offer id there is nothing to compare.
        bool detailsMatch = true;
        if (request.appleOfferId) {
            detailsMatch = false;
            for (const WharfenAppleGenerationOffer &offer : options.offers) {
                if (offer.id != *request.appleOfferId)
                    continue;
                WharfenPromoDetails expected = offer.details;
                expected.expiresOn = request.expiresOn;
                expected.environment = request.environment;
                detailsMatch = expected == answer.job.review.details;
                break;
            }
        }
        // Starting creates codes, so it happens without another confirmation only if the review
        // equals what the user chose. Access is asked again because it may have ended during the
        // wait. If a check fails, the job is still recorded and can be started later through
        // continueJob.
        const bool start = startImmediately && canAccess(productID) && request.matchesReview(answer.job) && detailsMatch;
        if (start) {
            const QJsonObject body{{QStringLiteral("expectedRevision"), answer.job.revision},
                                   {QStringLiteral("confirmation"), startConfirmation}};
            const QString startAction = QStringLiteral("start");
            co_await performAction(request.requestId, startAction, body, session, epoch, token);
            if (!self)
                co_return std::nullopt;
        }
        // Also runs when nothing was started. It returns at once unless the saved job is certain,
        // unfinished and marked as resumable.
        co_await autoResume(request.requestId, session, epoch, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillCurrent(self, epoch, session))
        co_return std::nullopt;
    if (failure) {
        if (m_productContext == productID)
            applySetupIssue(failure);
        // A cancellation shows no message; the request stays saved. The false keeps a plain 400
        // from being treated as a refusal here, so such a request stays uncertain until
        // checkSavedRequest has asked the service about it.
        if (!isCancellation(failure)
            && !handleRejectedRequest(failure, request.requestId, session, false))
            setErrorMessage(prepareFailurePrefix + generation::describe(failure));
        endWork(self, epoch, session);
        co_return std::nullopt;
    }
    endWork(self, epoch, session);
    // Looked up again because each save publishes a new list. The returned copy therefore holds
    // the latest recorded job, not the intent built above.
    if (const WharfenGenerationIntent *saved = findIntent(request.requestId))
        co_return *saved;
    co_return std::nullopt;
}

// ---- job actions

QCoro::Task<void> WharfenCodeGenerationController::performAction(QString requestID, QString action, QJsonObject body,
                                                                 Session session, QString epoch,
                                                                 CancellationToken token)
{
    // Sends one action for a saved job. It neither sets nor clears isWorking and lets failures
    // through, so the caller must do both: mark the work and report the exception. A stale epoch
    // or a request without a job ends it quietly.
    if (!isCurrent(epoch, session))
        co_return;
    const WharfenGenerationIntent *saved = findIntent(requestID);
    if (!saved || !saved->job)
        co_return;
    // A copy, since the save below replaces the list that the pointer looks into.
    const WharfenGenerationJob job = *saved->job;
    if (!canAccess(job.productId))
        throw WharfenPromoAPIError(0, QStringLiteral("This app is no longer available for code generation."));

    // These bytes are both saved and sent. Sorted keys make the same body give the same bytes,
    // which continueJob needs when it repeats an import and dropRefusedImport needs when it
    // compares a body.
    const QByteArray actionJSON = sortedCompactJSON(body);
    QList<WharfenGenerationIntent> list = m_intents;
    for (WharfenGenerationIntent &intent : list) {
        if (intent.id == requestID) {
            intent.action = action;
            intent.actionJSON = actionJSON;
            intent.outcomeUncertain = true;
            break;
        }
    }
    // If this throws, the action is not sent, so no action can reach the service without a trace
    // in the file.
    saveIntents(list, session);

    if (action == QLatin1String("start"))
        setProgress(QStringLiteral("Generating codes with Apple…"));
    else if (action == QLatin1String("cancel"))
        setProgress(QStringLiteral("Cancelling the unstarted review…"));
    else if (job.batchId)
        setProgress(QStringLiteral("Saving codes to Wharfen…"));
    else
        setProgress(QStringLiteral("Generating codes with Apple…"));

    const Self self(this);
    const WharfenPromoCall call =
        jobCall(QStringLiteral("POST"), jobsPath(job.productId) << job.id << action, actionJSON);
    const WharfenGenerationJobResponse answer =
        co_await m_api->request<WharfenGenerationJobResponse>(call, session, token);
    if (!stillCurrent(self, epoch, session))
        co_return;
    // The job is recorded before the device sync starts, so a failed sync cannot lose the
    // completed state. An exception from the save skips the sync.
    recordJob(answer.job, requestID, session);
    // A resume can complete a job as well as an import, so the status decides, not the action that
    // was sent.
    if (answer.job.status == QLatin1String("completed"))
        co_await syncAfterImport(answer.job, session, epoch);
}

QCoro::Task<void> WharfenCodeGenerationController::autoResume(QString requestID, Session session, QString epoch,
                                                              CancellationToken token)
{
    const Self self(this);
    // Each pass reads the saved job again, because performAction has recorded a newer one, and
    // sends that job's revision. With the limit of 6, a job that stays resumable gets six resume
    // actions and is then left as it is for the user to continue.
    for (int pass = 0; pass < maximumAutomaticResumes; ++pass) {
        // A cancellation leaves this function as an exception, which callers filter out with
        // isCancellation.
        token.throwIfCancelled();
        if (!stillCurrent(self, epoch, session))
            co_return;
        const WharfenGenerationIntent *saved = findIntent(requestID);
        // An uncertain outcome stops the loop: resuming on top of an unanswered action would rest
        // on a revision that may be outdated.
        if (!saved || saved->outcomeUncertain || !saved->job || generation::isTerminal(*saved->job)
            || !generation::isSet(saved->job->canResumeAutomatically))
            co_return;
        const QJsonObject body{{QStringLiteral("expectedRevision"), saved->job->revision}};
        const QString resumeAction = QStringLiteral("resume");
        co_await performAction(requestID, resumeAction, body, session, epoch, token);
    }
}

// Returns true when the failure was a refusal and its message is already set, so the caller must
// not set another. False leaves the reporting to the caller.
bool WharfenCodeGenerationController::handleRejectedRequest(const std::exception_ptr &error, const QString &requestID,
                                                            const Session &session, bool allowBadRequest)
{
    WharfenPromoAPIError storage(0, QString());
    const WharfenPromoAPIError *rejection = promoError(error, &storage);
    if (!rejection)
        return false;
    // Only a 409 whose code maps to a setup issue counts as a refusal, or a 400 if the caller
    // allows it. A 409 with another code, a 500 or a network failure returns false and leaves the
    // request uncertain.
    const bool setupRefusal = rejection->status == 409 && generationSetupIssue(rejection->code).has_value();
    if (!setupRefusal && !(allowBadRequest && rejection->status == 400))
        return false;
    const WharfenGenerationIntent *saved = findIntent(requestID);
    // Once a job or an action is saved, the refusal no longer proves that nothing was created, so
    // the request must not be opened for a refresh.
    if (!saved || saved->job || saved->action)
        return false;

    QList<WharfenGenerationIntent> list = m_intents;
    for (WharfenGenerationIntent &intent : list) {
        if (intent.id == requestID) {
            // Together these two flags let discardUnstartedRequest close the request; it refuses
            // while the outcome is uncertain.
            intent.canRefreshReview = true;
            intent.outcomeUncertain = false;
            break;
        }
    }
    try {
        saveIntents(list, session);
        setErrorMessage(QStringLiteral("Refresh your choices to continue. No Apple codes were created by this request. ")
                        + rejection->description());
    } catch (...) {
        setErrorMessage(QStringLiteral("Could not save the expired review status. Keep the saved request and retry."));
    }
    return true;
}

// ---- status check and finishing after import

QCoro::Task<void> WharfenCodeGenerationController::checkSavedRequest(QString requestID, Session session,
                                                                     CancellationToken token)
{
    loadIntentsIfNeeded(session);
    const WharfenGenerationIntent *saved = findIntent(requestID);
    if (m_isWorking || m_storageError || !saved)
        co_return;
    // Copied because the lookup and the resend below both wait, and the list may be replaced
    // meanwhile.
    const WharfenGenerationIntent intent = *saved;

    const Self self(this);
    const QString epoch = m_epoch;
    setIsWorking(true);
    setProgress(QStringLiteral("Checking the saved generation…"));
    setErrorMessage(std::nullopt);

    // With a known job the lookup goes by job id. Without one, only the id chosen on this device
    // is available, which finds a job whose prepare answer was lost.
    const QStringList path = intent.job ? jobsPath(intent.productID) << intent.job->id
                                        : jobsPath(intent.productID) << QStringLiteral("by-request") << intent.id;
    const WharfenPromoCall lookup = jobCall(QStringLiteral("GET"), path);
    const WharfenPromoCall prepare =
        jobCall(QStringLiteral("POST"), jobsPath(intent.productID) << QStringLiteral("prepare"), intent.requestJSON);
    std::exception_ptr failure;
    bool allowBadRequest = false;
    std::optional<WharfenGenerationJob> job;
    try {
        const WharfenGenerationJobResponse answer =
            co_await m_api->request<WharfenGenerationJobResponse>(lookup, session, token);
        job = answer.job;
    } catch (...) {
        // Kept for later instead of handled here: C++ does not allow co_await inside a catch
        // handler, and a 404 may need a second call.
        failure = std::current_exception();
    }

    // The service does not know a request that never became a job: send the
    // saved prepare again, byte for byte, under the same request id.
    bool resend = false;
    if (failure && !intent.job) {
        WharfenPromoAPIError storage(0, QString());
        const WharfenPromoAPIError *error = promoError(failure, &storage);
        if (error && error->status == 404) {
            // Nothing is sent for an account that is no longer current, and without saved bytes
            // there is nothing to send again.
            if (!stillCurrent(self, epoch, session) || intent.requestJSON.isEmpty()) {
                endWork(self, epoch, session);
                co_return;
            }
            resend = true;
        }
    }
    if (resend) {
        // The 404 has served its purpose and must not be reported. A 400 now counts as a refusal,
        // because the service has just said that it knows no job for this request.
        failure = nullptr;
        allowBadRequest = true;
        try {
            const WharfenGenerationJobResponse answer =
                co_await m_api->request<WharfenGenerationJobResponse>(prepare, session, token);
            job = answer.job;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!stillCurrent(self, epoch, session))
        co_return;
    if (!failure && job) {
        try {
            recordJob(*job, requestID, session);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && job->status == QLatin1String("completed")) {
            co_await syncAfterImport(*job, session, epoch);
            if (!self)
                co_return;
        }
    }
    // Failures of the lookup, the resend and the recording all end here. Those of the device sync
    // do not; syncAfterImport shows them in finishingSyncError.
    if (failure && !isCancellation(failure)) {
        if (m_productContext == intent.productID)
            applySetupIssue(failure);
        if (!handleRejectedRequest(failure, requestID, session, allowBadRequest))
            setErrorMessage(checkFailurePrefix + generation::describe(failure));
    }
    endWork(self, epoch, session);
}

QCoro::Task<void> WharfenCodeGenerationController::syncAfterImport(WharfenGenerationJob job, Session session,
                                                                   QString epoch)
{
    // A job without a result names no offer to refresh, so its request keeps needsOfflineSync as
    // it is.
    if (!job.result || !isCurrent(epoch, session))
        co_return;
    const Self self(this);
    setProgress(QStringLiteral("Syncing codes to this device…"));
    assign(m_finishingSyncError, std::optional<QString>(), &WharfenCodeGenerationController::finishingSyncErrorChanged);

    std::exception_ptr failure;
    try {
        // Without a refresh function the sync ends like a cancelled one: no error is shown and the
        // request still counts as needing its sync.
        if (!m_refreshCatalog)
            throw CancelledError();
        co_await m_refreshCatalog(job.productId, job.result->offerId);
        if (!stillCurrent(self, epoch, session))
            co_return;
        // The list is read after the wait, so changes saved during the refresh are kept.
        QList<WharfenGenerationIntent> list = m_intents;
        bool found = false;
        for (WharfenGenerationIntent &intent : list) {
            // The id comes from the service's job here, so it is compared with sameRequestID and
            // not with plain equality as for ids of this device.
            if (generation::sameRequestID(intent.id, job.requestId)) {
                intent.needsOfflineSync = false;
                found = true;
                break;
            }
        }
        if (found)
            saveIntents(list, session);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported apart from errorMessage because the codes already exist on the service; only the
    // copy on this device is behind, and retryDeviceSync can repeat that step.
    if (failure && stillCurrent(self, epoch, session) && !isCancellation(failure))
        assign(m_finishingSyncError,
               std::optional<QString>(QStringLiteral("The codes are saved in Wharfen. Offline stock still needs syncing. ")
                                      + generation::describe(failure)),
               &WharfenCodeGenerationController::finishingSyncErrorChanged);
}

bool WharfenCodeGenerationController::discardUnstartedRequest(const QString &requestID, const Session &session)
{
    loadIntentsIfNeeded(session);
    const WharfenGenerationIntent *saved = findIntent(requestID);
    // A saved action or an uncertain outcome means that an answer may still be open, so such a
    // request cannot be closed here.
    if (m_isWorking || !saved || saved->action || saved->outcomeUncertain)
        return false;
    const bool refusedUnstarted = generation::isSet(saved->canRefreshReview) && !saved->job;
    // A job the service reports completed has its codes saved in Wharfen; when
    // the device sync cannot finish it (its offer is gone, or it has no
    // result), giving up that sync frees the app for new requests. The
    // regular sync brings the offer's offline stock once the offer is listed.
    const bool completedAwaitingSync = saved->job && saved->job->status == QLatin1String("completed")
                                       && generation::isSet(saved->needsOfflineSync);
    if (!refusedUnstarted && !completedAwaitingSync)
        return false;
    QList<WharfenGenerationIntent> list = m_intents;
    for (WharfenGenerationIntent &intent : list) {
        if (intent.id == requestID) {
            if (refusedUnstarted)
                intent.discardedUnstarted = true;
            else
                intent.needsOfflineSync = false;
            break;
        }
    }
    try {
        saveIntents(list, session);
    } catch (...) {
        // Saving comes before publishing, so after a failure the visible list is unchanged and the
        // request is still open.
        setErrorMessage(generation::describe(std::current_exception()));
        return false;
    }
    setErrorMessage(std::nullopt);
    return true;
}

// ---- continuing, re-syncing and cancelling

QCoro::Task<void> WharfenCodeGenerationController::continueJob(QString requestID, Session session,
                                                               std::optional<QString> batchID,
                                                               std::optional<qint64> resetGeneration,
                                                               qint64 webCodeCount, CancellationToken token)
{
    loadIntentsIfNeeded(session);
    const WharfenGenerationIntent *saved = findIntent(requestID);
    if (m_isWorking || m_storageError || !saved || !saved->job || !canAccess(saved->job->productId)
        || saved->outcomeUncertain)
        co_return;
    const WharfenGenerationIntent intent = *saved;
    // Refers into the local copy, not into m_intents, so it stays valid across the waits below.
    const WharfenGenerationJob &job = *intent.job;

    const Self self(this);
    const QString epoch = m_epoch;
    setIsWorking(true);
    setErrorMessage(std::nullopt);

    // The revision names the state of the job this decision is based on. A replayed import
    // replaces this whole body, including the revision.
    QJsonObject body{{QStringLiteral("expectedRevision"), job.revision}};
    // Stays empty when the next action is unknown or its inputs do not fit. Nothing is sent then,
    // and the work just ends.
    std::optional<QString> action;
    std::exception_ptr failure;
    if (job.nextAction == QLatin1String("start")) {
        action = QStringLiteral("start");
        body.insert(QStringLiteral("confirmation"), startConfirmation);
    } else if (job.nextAction == QLatin1String("check")) {
        action = QStringLiteral("resume");
    } else if (job.nextAction == QLatin1String("chooseBatch")) {
        if (batchID) {
            for (const WharfenGenerationCandidate &candidate : job.candidates) {
                // The chosen batch must be among the job's candidates and match the review;
                // otherwise no action is set and nothing is adopted.
                if (candidate.batchId == *batchID && candidate.matchesReview(job.review)) {
                    action = QStringLiteral("adopt-batch");
                    body.insert(QStringLiteral("batchId"), *batchID);
                    break;
                }
            }
        }
    } else if (job.nextAction == QLatin1String("reviewImport")) {
        bool fresh = true;
        if (intent.action == QStringLiteral("import") && intent.actionJSON) {
            // A repeated import sends the saved body again, with its import
            // request id, so that the service sees a replay.
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(*intent.actionJSON, &parseError);
            // Saved bytes that cannot be parsed stop the import with an error, so no fresh import
            // with a new id is built in their place. Valid JSON that is not an object does fall
            // through to a fresh one.
            if (parseError.error != QJsonParseError::NoError) {
                failure = std::make_exception_ptr(generation::cannotParseResponseError());
                fresh = false;
            } else if (document.isObject()) {
                body = document.object();
                action = QStringLiteral("import");
                fresh = false;
            }
        }
        const qint64 reviewCount = job.review.count;
        const bool sandbox = job.review.environment == QLatin1String("sandbox");
        // With a review count of 500, a webCodeCount of 0 to 500 is accepted and 501 sends
        // nothing. In the sandbox only 0 is accepted. A missing or negative resetGeneration also
        // sends nothing.
        if (fresh && resetGeneration && *resetGeneration >= 0 && webCodeCount >= 0 && webCodeCount <= reviewCount
            && (!sandbox || webCodeCount == 0)) {
            action = QStringLiteral("import");
            body.insert(QStringLiteral("importRequestId"), uuid::newId());
            body.insert(QStringLiteral("resetGeneration"), *resetGeneration);
            body.insert(QStringLiteral("webCodeCount"), webCodeCount);
        }
    }

    if (action && !failure) {
        try {
            co_await performAction(requestID, *action, body, session, epoch, token);
            // The controller may be gone after the wait, and autoResume is a member, so the
            // pointer is checked before the call.
            if (self)
                co_await autoResume(requestID, session, epoch, token);
        } catch (...) {
            failure = std::current_exception();
        }
        // Only a definite refusal removes the saved import. After a timeout or a 5xx the body
        // stays, because the import may have been applied and has to be repeated with the same id.
        if (failure && *action == QLatin1String("import") && stillCurrent(self, epoch, session)
            && refusesImportAsStale(failure))
            dropRefusedImport(requestID, sortedCompactJSON(body), session);
    }
    if (failure && stillCurrent(self, epoch, session) && !isCancellation(failure))
        reportSendFailure(failure, continueFailurePrefix, job.productId);
    endWork(self, epoch, session);
}

void WharfenCodeGenerationController::dropRefusedImport(const QString &requestID, const QByteArray &sentBody,
                                                        const Session &session)
{
    // The service answered: the import was not applied, so nothing is
    // uncertain. Without the saved body the next continue builds a fresh one
    // from the current history, with a new import request id.
    const WharfenGenerationIntent *saved = findIntent(requestID);
    // An action or body that is already cleared compares unequal as well, so calling this twice
    // changes nothing.
    if (!saved || saved->action != QStringLiteral("import") || saved->actionJSON != sentBody)
        return;
    QList<WharfenGenerationIntent> list = m_intents;
    for (WharfenGenerationIntent &intent : list) {
        if (intent.id == requestID) {
            intent.action.reset();
            intent.actionJSON.reset();
            intent.outcomeUncertain = false;
            break;
        }
    }
    try {
        saveIntents(list, session);
    } catch (...) {
        // The body stays saved and uncertain; the refusal is reported anyway.
    }
}

// Repeats only the last step of a completed job. No job action is sent, and the result shows in
// needsOfflineSync or finishingSyncError.
QCoro::Task<void> WharfenCodeGenerationController::retryDeviceSync(QString requestID, Session session)
{
    loadIntentsIfNeeded(session);
    const WharfenGenerationIntent *saved = findIntent(requestID);
    if (m_isWorking || !saved || !saved->job || saved->job->status != QLatin1String("completed"))
        co_return;
    const WharfenGenerationJob job = *saved->job;
    const Self self(this);
    const QString epoch = m_epoch;
    setIsWorking(true);
    co_await syncAfterImport(job, session, epoch);
    endWork(self, epoch, session);
}

QCoro::Task<bool> WharfenCodeGenerationController::cancelUnstartedReview(QString requestID, Session session,
                                                                         CancellationToken token)
{
    loadIntentsIfNeeded(session);
    const WharfenGenerationIntent *saved = findIntent(requestID);
    // Only a job still in "prepared" with a settled outcome can be cancelled. After a start action
    // with a lost answer the saved job may still read "prepared", and the uncertain mark is what
    // blocks it here.
    if (m_isWorking || !saved || !saved->job || saved->job->status != QLatin1String("prepared")
        || saved->outcomeUncertain)
        co_return false;
    const qint64 revision = saved->job->revision;
    const Self self(this);
    const QString epoch = m_epoch;
    setIsWorking(true);

    bool cancelled = false;
    std::exception_ptr failure;
    try {
        const QJsonObject body{{QStringLiteral("expectedRevision"), revision}};
        const QString cancelAction = QStringLiteral("cancel");
        co_await performAction(requestID, cancelAction, body, session, epoch, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stillCurrent(self, epoch, session)) {
        if (failure) {
            setErrorMessage(generation::describe(failure));
        } else if (const WharfenGenerationIntent *after = findIntent(requestID)) {
            // True depends on the status the service reported, not on the call having succeeded.
            // If the job comes back in another state, the result is false without an error
            // message.
            cancelled = after->job && after->job->status == QLatin1String("cancelled");
        }
    }
    endWork(self, epoch, session);
    co_return cancelled;
}

} // namespace kippet
