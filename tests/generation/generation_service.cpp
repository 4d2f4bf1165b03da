/*
 * Plays the generation job routes against an in-memory list of jobs. Prepare adds a job, and the
 * action handler moves it from prepared through batch creation and import review to completed,
 * raising its revision with each accepted step. Successful answers other than the list pass
 * through one function that can drop them after the state has changed, which lets tests exercise a
 * client's recovery.
 */
#include "tests/generation/generation_service.h"

#include "generation/GenerationRequest.h"
#include "tests/generation/generation_fixtures.h"

namespace kippet::testsupport {

namespace {
QString jobsPattern(const QString &rest)
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/apple/generation-jobs") + rest);
}
} // namespace

FakeGenerationJobs::FakeGenerationJobs(FakeWharfenService &fake, QString productId)
    : list(fake.on("GET", jobsPattern(QString()))), prepare(fake.on("POST", jobsPattern("/prepare"))),
      lookup(fake.on("GET", jobsPattern("/{jobId}"))), byRequest(fake.on("GET", jobsPattern("/by-request/{requestId}"))),
      action(fake.on("POST", jobsPattern("/{jobId}/{action}"))), m_productId(std::move(productId))
{
    // The handlers capture this, so the object must stay at its address for as long as the fake
    // can call them. The list does not go through answer() and therefore cannot be lost.
    list.handle([this](const FakeWharfenService::Call &) {
        QJsonArray jobs;
        for (const WharfenGenerationJob &job : m_jobs)
            jobs.append(json::encode(job));
        return FakeWharfenService::json(QJsonObject{{"jobs", jobs}});
    });
    prepare.handle([this](const FakeWharfenService::Call &call) { return onPrepare(call); });
    lookup.handle([this](const FakeWharfenService::Call &call) {
        const WharfenGenerationJob *job = find(call.params.value("jobId"));
        return job ? answer("lookup", *job) : FakeWharfenService::failure(404, "not_found", "No such job.");
    });
    byRequest.handle([this](const FakeWharfenService::Call &call) {
        for (const WharfenGenerationJob &job : m_jobs) {
            // Ignores case, so a request id sent back in lower case still finds its job. The
            // answer counts as "lookup", sharing its loss counter with the lookup by job id.
            if (job.requestId.compare(call.params.value("requestId"), Qt::CaseInsensitive) == 0)
                return answer("lookup", job);
        }
        return FakeWharfenService::failure(404, "not_found", "No such request.");
    });
    action.handle([this](const FakeWharfenService::Call &call) { return onAction(call); });
}

void FakeGenerationJobs::put(const WharfenGenerationJob &job)
{
    m_jobs.append(job);
    // Copies the current setting; changing runningPolls later does not affect this job until a
    // start resets its count.
    m_pollsLeft[job.id] = runningPolls;
}

FakeWharfenService::Response FakeGenerationJobs::answer(const QString &step, const WharfenGenerationJob &job)
{
    // Callers have already stored their changes, so a dropped response leaves the job advanced.
    // Failures bypass this function and use up no pending loss.
    if (m_lose.value(step) > 0) {
        m_lose[step] -= 1;
        return FakeWharfenService::Response::dropped();
    }
    return FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}});
}

// The pointer leads into m_jobs and may dangle once a job is appended, so use it before the list
// grows.
WharfenGenerationJob *FakeGenerationJobs::find(const QString &jobId)
{
    for (WharfenGenerationJob &job : m_jobs) {
        if (job.id == jobId)
            return &job;
    }
    return nullptr;
}

FakeWharfenService::Response FakeGenerationJobs::onPrepare(const FakeWharfenService::Call &call)
{
    WharfenGenerationRequest request;
    try {
        request = json::decodeValue<WharfenGenerationRequest>(call.json);
    } catch (const json::DecodeError &) {
        return FakeWharfenService::failure(400, "invalid_request", "The request could not be read.");
    }
    // A repeated request id gets the stored job in its present state, even if the other fields
    // differ or the job has moved on.
    for (const WharfenGenerationJob &job : m_jobs) {
        if (job.requestId.compare(request.requestId, Qt::CaseInsensitive) == 0)
            return answer("prepare", job);
    }
    WharfenGenerationJob job = generationJob(request, m_productId);
    // Replaces the id derived from the request id with a running number: with two jobs stored, the
    // new one is "job-3".
    job.id = QStringLiteral("job-%1").arg(m_jobs.size() + 1);
    m_jobs.append(job);
    return answer("prepare", job);
}

FakeWharfenService::Response FakeGenerationJobs::onAction(const FakeWharfenService::Call &call)
{
    WharfenGenerationJob *job = find(call.params.value("jobId"));
    if (!job)
        return FakeWharfenService::failure(404, "not_found", "No such job.");
    const QString step = call.params.value("action");
    const QJsonObject &body = call.json;
    // Must come before the revision check. If an import took the job from revision 5 to 6 and its
    // answer was lost, the retry still names 5 and would otherwise get a 409 instead of the
    // finished job.
    const bool replay = step == QLatin1String("import") && job->result
                        && job->result->importRequestId == body.value("importRequestId").toString();
    if (replay)
        return answer(step, *job);
    // A missing revision reads as -1, which cannot match a prepared job, since those start at 1.
    if (body.value("expectedRevision").toInteger(-1) != job->revision)
        return FakeWharfenService::failure(409, "revision_conflict", "The job changed. Check its status.");

    auto refuse = [] { return FakeWharfenService::failure(400, "invalid_action", "This step does not fit the job."); };
    if (step == QLatin1String("start")) {
        if (job->status != QLatin1String("prepared") || body.value("confirmation").toString() != "GENERATE APPLE CODES")
            return refuse();
        ++m_batches;
        job->status = "creatingBatch";
        job->nextAction = "check";
        job->canResumeAutomatically = true;
        m_pollsLeft[job->id] = runningPolls;
    } else if (step == QLatin1String("resume")) {
        if (job->status != QLatin1String("creatingBatch"))
            return refuse();
        // With runningPolls at 2, the first two resumes only count down and the third delivers the
        // batch. Each one still raises the revision, so the client has to take the new number from
        // every answer.
        if (m_pollsLeft[job->id] > 0) {
            m_pollsLeft[job->id] -= 1;
        } else if (confirmsBatch) {
            job->status = "needsImportReview";
            job->nextAction = "reviewImport";
            job->batchId = QStringLiteral("batch-%1").arg(m_batches);
            job->canResumeAutomatically.reset();
        } else {
            job->status = "needsCheck";
            job->nextAction = "chooseBatch";
            job->canResumeAutomatically.reset();
            WharfenGenerationCandidate candidate{QStringLiteral("batch-%1").arg(m_batches), job->review.count,
                                                 job->review.expiresOn, job->review.environment, true, std::nullopt};
            job->candidates = {candidate};
        }
    } else if (step == QLatin1String("adopt-batch")) {
        // Tests the next action rather than the status, then joins the same import review state
        // that a confirmed batch reaches directly.
        if (job->nextAction != QLatin1String("chooseBatch"))
            return refuse();
        job->batchId = body.value("batchId").toString();
        job->status = "needsImportReview";
        job->nextAction = "reviewImport";
    } else if (step == QLatin1String("import")) {
        if (job->nextAction != QLatin1String("reviewImport"))
            return refuse();
        // Refused before anything is changed, so the client can sync and send the import again
        // with the same expected revision.
        if (body.value("resetGeneration").toInteger(-1) != historyGeneration)
            return FakeWharfenService::failure(409, "history_changed", "The used-code history changed. Sync and try again.");
        ++m_imports;
        job->status = "completed";
        job->nextAction = "none";
        // Keeping the import request id here is what lets a repeated import be recognised as a
        // replay.
        job->result = WharfenGenerationResult{offerId, job->review.count, 0, 0, body.value("importRequestId").toString()};
    } else if (step == QLatin1String("cancel")) {
        // Once started, a job can no longer be cancelled.
        if (job->status != QLatin1String("prepared"))
            return refuse();
        job->status = "cancelled";
        job->nextAction = "none";
    } else {
        return refuse();
    }
    // Refused steps have returned by now, so the revision counts accepted steps alone.
    job->revision += 1;
    return answer(step, *job);
}

} // namespace kippet::testsupport
