// Preparing, starting, resuming, continuing and cancelling generation jobs
// on the fake service, rejected requests, status checks and finishing after
// import.

#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"
#include "tests/generation/generation_harness.h"
#include "tests/support/AwaitTask.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace kippet;
using namespace kippet::testsupport;

namespace {

using Intents = QList<WharfenGenerationIntent>;

// The id the fixture request carries by default, so intents built by hand and jobs built from
// generationRequest() belong together.
const QString requestID = generationRequest().requestId;
// The cause of the failure follows this text, so tests compare it with startsWith, or append the
// service's message when they know it.
const QString prepareFailure = QStringLiteral("The saved request needs a status check. It will not generate a second batch. ");
const QString refreshChoices = QStringLiteral("Refresh your choices to continue. No Apple codes were created by this request. ");

// The steps in the order the service received them, taken from the "action" part of each call's
// path. Calls whose answer was lost are included.
QStringList actionsSent(const GenerationHarness &harness) { return harness.jobs.action.params("action"); }

// A saved request whose job stands at the given status and next step.
WharfenGenerationIntent savedWithJob(GenerationHarness &harness, const QString &status, const QString &nextAction,
                                     qint64 revision = 3, bool resumable = false)
{
    // Puts the same job on the service and into the saved file, then restarts so that the
    // controller reads it from there. The returned intent is a copy of what was saved, for
    // comparing later. Take a reference to the controller after this call, not before, because of
    // the restart.
    WharfenGenerationJob job = generationJob(generationRequest(), harness.productId, status, nextAction, revision);
    // The service's copy and the saved copy need the same id: a status check of a request with a
    // job asks for it by this id.
    job.id = "job-1";
    if (resumable)
        job.canResumeAutomatically = true;
    harness.jobs.put(job);
    WharfenGenerationIntent intent = generationIntent(requestID, harness.productId, generationNow());
    intent.job = job;
    saveGenerationIntents({intent}, harness.session, harness.store);
    harness.restart().selectProduct(harness.productId, harness.session);
    return intent;
}

// The service's job, completed, as the next status check by job id finds it.
WharfenGenerationJob completesOnNextCheck(GenerationHarness &harness, bool withResult)
{
    // Needs a job already on the service, so call it after savedWithJob. It changes a copy and
    // scripts that copy as the answer to a lookup by job id; the job the service itself holds
    // stays as it was.
    WharfenGenerationJob completed = harness.jobs.jobs().first();
    completed.status = "completed";
    // A completed job is a later state of the same job, so its revision moves on from the saved
    // one.
    completed.revision += 1;
    if (withResult)
        completed.result = WharfenGenerationResult{"w-offer-9", 10, 0, 0, "IMP-1"};
    harness.jobs.lookup.reset().answer(FakeWharfenService::json(QJsonObject{{"job", json::encode(completed)}}));
    return completed;
}

// A request saved before it was sent, with no answer known: uncertain and without a job. With no
// job id to ask for, a status check has to look it up by request id.
WharfenGenerationIntent savedUnsent(GenerationHarness &harness)
{
    WharfenGenerationIntent intent = generationIntent(requestID, harness.productId, generationNow());
    intent.outcomeUncertain = true;
    saveGenerationIntents({intent}, harness.session, harness.store);
    harness.restart().selectProduct(harness.productId, harness.session);
    return intent;
}

} // namespace

// Each test builds its own harness, so no saved file, service state or controller carries over.
// The usual pattern is to put a request into a certain state, drive one controller operation to
// its end with await, and then compare up to three views of the result: the controller's intents,
// the saved file, and the calls the service recorded.
class TestGenerationJobs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Three refusals before anything leaves the device: choices not loaded, a count outside 1 to
    // 500, and an earlier request still open. The final check on the prepare count covers all
    // three.
    void prepareRefusals()
    {
        GenerationHarness harness;
        WharfenCodeGenerationController &generation = harness.controller();
        // No options loaded: nothing is saved or sent.
        QVERIFY(!await(generation.prepareGeneration(generationRequest(), "p1", harness.session, true)));
        QCOMPARE(generation.errorMessage(), std::optional<QString>("Load the purchase and review its choices first."));
        QVERIFY(!QFile::exists(generationIntentsPath(harness.session, harness.store)));

        harness.loadOptions();
        WharfenGenerationRequest invalid = generationRequest();
        // Zero lies just below the allowed range. The options are loaded by now, so the count is
        // what stops the request.
        invalid.count = 0;
        QVERIFY(!await(generation.prepareGeneration(invalid, "p1", harness.session, true)));
        QCOMPARE(generation.errorMessage(), std::optional<QString>("Choose between 1 and 500 codes."));

        // An unfinished request of the app blocks a second one before anything is saved.
        saveGenerationIntents({generationIntent("0D7E3C9A-1B2C-4D5E-8F90-A1B2C3D4E5F6", "p1", generationNow())},
                              harness.session, harness.store);
        harness.restart();
        harness.loadOptions();
        QVERIFY(!await(harness.controller().prepareGeneration(generationRequest(), "p1", harness.session, true)));
        QCOMPARE(harness.controller().errorMessage(),
                 std::optional<QString>("Finish or check the saved generation before starting another."));
        // The refused request must not be added to the list; the one entry is the earlier request.
        QCOMPARE(harness.controller().intents().size(), 1);
        QCOMPARE(harness.jobs.prepare.count(), 0);
    }

    void failedSaveSendsNothing()
    {
        GenerationHarness harness;
        harness.loadOptions();
        // With a plain file at the root path the folder cannot be created, so the save fails. The
        // options are loaded before this, which leaves the save as the step that breaks.
        QFile blocker(harness.store.root); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!await(harness.controller().prepareGeneration(generationRequest(), "p1", harness.session, true)));
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(
            "Could not save this request. No codes were generated. "));
        // A failed save has to clear the busy state as well, or the controller would take no
        // further work.
        QVERIFY(!harness.controller().isWorking());
        QCOMPARE(harness.fake.count("POST", harness.jobs.prepare.pattern()), 0);
    }

    // A request that the saved-request file could not read back is refused
    // before it is saved, so the account's file stays readable.
    void requestTheFileCannotHoldIsRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("body over 128,000 bytes") << "long purchase token";
        QTest::newRow("request id already saved") << "repeated id";
    }
    void requestTheFileCannotHoldIsRefused()
    {
        QFETCH(QString, fault);
        GenerationHarness harness;
        WharfenGenerationRequest request = generationRequest();
        if (fault == "long purchase token") {
            WharfenAppleGenerationOptions options = generationOptions();
            // The token alone is as long as the whole body may be, so the encoded request, with
            // its other fields, is over the limit. The options served carry the same token, so the
            // request agrees with the loaded purchase and gets as far as the save.
            options.purchase.purchaseToken = QString(generation::requestBodyLimit, 't');
            harness.serveOptions(options);
            request.purchaseToken = options.purchase.purchaseToken;
        } else {
            // An earlier request under the same id, discarded, so it does not block a new one.
            WharfenGenerationIntent earlier = generationIntent(requestID, "p1", generationNow());
            earlier.canRefreshReview = true;
            earlier.discardedUnstarted = true;
            // Saved through the normal writer: a single entry with this id is valid. The new
            // request would make it two with the same id, which the file's rules forbid.
            saveGenerationIntents({earlier}, harness.session, harness.store);
            harness.restart();
        }
        harness.loadOptions();
        const QString path = generationIntentsPath(harness.session, harness.store);
        const QByteArray before = fileBytes(path);

        QVERIFY(!await(harness.controller().prepareGeneration(request, "p1", harness.session, true)));
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(
            "Could not save this request. No codes were generated. "));
        QCOMPARE(harness.jobs.prepare.count(), 0);
        QCOMPARE(fileBytes(path), before);
        // A new read of the file shows that it is still usable; an unreadable one would surface as
        // a storage error.
        harness.restart().selectProduct("p1", harness.session);
        QVERIFY(!harness.controller().storageError());
    }

    // A prepared job may start without a further question if the review the service sends back
    // agrees with the request. Each "other" row changes one field of that review, and the job must
    // then wait as prepared for the user to decide.
    void preparedThenStarted_data()
    {
        QTest::addColumn<QString>("change"); // what differs between the request and the service's review
        QTest::addColumn<bool>("started");
        QTest::newRow("matching review") << "" << true;
        QTest::newRow("other count") << "count" << false;
        QTest::newRow("other environment") << "environment" << false;
        QTest::newRow("other expiry") << "expiry" << false;
        QTest::newRow("other offer") << "offer" << false;
        QTest::newRow("other offer details") << "details" << false;
        QTest::newRow("new free offer") << "new offer" << true;
    }
    void preparedThenStarted()
    {
        QFETCH(QString, change);
        QFETCH(bool, started);
        GenerationHarness harness;
        // With no running polls the job leaves the running state at the first resume, so a
        // matching review gives exactly "start" and "resume" and ends at needsImportReview.
        harness.jobs.runningPolls = 0;
        WharfenGenerationRequest request = generationRequest();
        if (change == "new offer") {
            // The fixture names an existing offer. Its id is cleared so that the request asks for
            // the new offer alone.
            request.appleOfferId.reset();
            request.newOffer = WharfenNewFreeOffer{"Launch", {"newCustomers"}, {"USA"}, "ONE_MONTH", "replaceIntroOffers", true};
        }
        // The service's review, as it will be answered to "prepare".
        harness.fake.on("POST", harness.jobs.prepare.pattern())
            .reset()
            .handle([&](const FakeWharfenService::Call &call) {
                // The job is built from the body that was really sent, so its review agrees with
                // the request except for the one field the row changes.
                WharfenGenerationRequest sent = json::decodeValue<WharfenGenerationRequest>(call.json);
                WharfenGenerationJob job = generationJob(sent, "p1");
                job.id = "job-1";
                if (change == "count")
                    job.review.count += 1;
                if (change == "environment")
                    job.review.environment = "sandbox";
                if (change == "expiry")
                    job.review.expiresOn = "2026-03-02";
                if (change == "offer")
                    job.review.appleOfferId = "offer-2";
                if (change == "details")
                    job.review.details.referenceName = "Autumn";
                // The service must know the job under this id, or the start that follows a
                // matching review would find nothing.
                harness.jobs.put(job);
                return FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}});
            });
        harness.loadOptions();

        const auto saved = await(harness.controller().prepareGeneration(request, "p1", harness.session, true));
        // A differing review is not a failure: the request is saved and prepared, and just the
        // automatic start is held back.
        QVERIFY(saved);
        QCOMPARE(actionsSent(harness), (started ? QStringList{"start", "resume"} : QStringList{}));
        // The saved bytes are exactly the encoded request, since a later status check may send
        // them again.
        QCOMPARE(saved->requestJSON, request.encoded());
        QCOMPARE(saved->job->status, started ? "needsImportReview" : "prepared");
        QVERIFY(!saved->outcomeUncertain);
        QVERIFY(!harness.controller().isWorking());
        QVERIFY(!harness.controller().progress());
        if (started) {
            // Sorted, compact, the revision an integer.
            QCOMPARE(harness.jobs.action.calls().first().body,
                     QByteArray(R"({"confirmation":"GENERATE APPLE CODES","expectedRevision":1})"));
        }
    }

    // Writing to the file has to come before sending. If the application stopped while a request
    // was out, the file would be the one trace of it, and without an entry the user could start a
    // second batch.
    void savedBeforeSent()
    {
        GenerationHarness harness;
        harness.jobs.runningPolls = 0;
        // What the file holds at the moment each request arrives.
        QList<Intents> seen;
        auto look = [&] { seen.append(loadGenerationIntents(harness.session, harness.store)); };
        harness.fake.on("POST", harness.jobs.prepare.pattern()).reset().handle([&](const FakeWharfenService::Call &call) {
            // Read before the answer is built, so it shows the file as it was when the request
            // arrived and not what the controller recorded afterwards.
            look();
            WharfenGenerationJob job = generationJob(json::decodeValue<WharfenGenerationRequest>(call.json), "p1");
            job.id = "job-1";
            job.revision = 3;
            // The job comes back already running and with leave to resume, so the controller goes
            // on with "resume" although it was told not to start anything.
            job.canResumeAutomatically = true;
            job.nextAction = "check";
            job.status = "creatingBatch";
            harness.jobs.put(job);
            return FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}});
        });
        harness.jobs.loseNextAnswer("resume");
        harness.loadOptions();
        // The prepare itself is answered, but the call still yields nothing because the resume
        // that follows loses its answer.
        QVERIFY(!await(harness.controller().prepareGeneration(generationRequest(), "p1", harness.session, false)));

        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].size(), 1);
        // Uncertain and without a job is what the file must say while the prepare is out: after a
        // restart this leads to a status check, not to a second prepare.
        QVERIFY(seen[0][0].outcomeUncertain && !seen[0][0].job);
        // The review was not started (not asked to); the job resumes on its own,
        // saved as {"expectedRevision":3} before it left, and its answer is lost.
        QCOMPARE(actionsSent(harness), QStringList{"resume"});
        QCOMPARE(harness.jobs.action.calls().first().body, QByteArray(R"({"expectedRevision":3})"));
        const WharfenGenerationIntent after = harness.controller().intents().value(0);
        QCOMPARE(after.action, std::optional<QString>("resume"));
        // The exact body is kept with the action, so the step can be repeated unchanged once its
        // outcome has been checked.
        QCOMPARE(after.actionJSON, std::optional<QByteArray>(R"({"expectedRevision":3})"));
        QVERIFY(after.outcomeUncertain);
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(prepareFailure));

        // An uncertain request resumes no further.
        await(harness.controller().autoResume(requestID, harness.session, harness.controller().epoch()));
        QCOMPARE(harness.jobs.action.count(), 1);
    }

    // Signed out and in again to the same account while the prepare was
    // out: its answer belongs to the earlier sign-in and records nothing.
    void prepareAnswerAfterSigningOutAndInAgainRecordsNoJob()
    {
        GenerationHarness harness;
        harness.loadOptions();
        harness.fake.on("POST", harness.jobs.prepare.pattern()).reset().handle([&](const FakeWharfenService::Call &call) {
            // Resets and reloads while the service is still working on the prepare. The same
            // session comes back, so comparing accounts would not reveal the change; the
            // controller has to notice that its state was reset in between.
            harness.controller().reset();
            harness.controller().loadIntentsIfNeeded(harness.session);
            WharfenGenerationJob job = generationJob(json::decodeValue<WharfenGenerationRequest>(call.json), "p1");
            job.id = "job-1";
            harness.jobs.put(job);
            return FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}});
        });
        QVERIFY(!await(harness.controller().prepareGeneration(generationRequest(), "p1", harness.session, true)));

        // Automatic start was asked for, but it belonged to the earlier sign-in, so nothing may
        // follow the late answer.
        QCOMPARE(harness.jobs.action.count(), 0);
        const Intents saved = loadGenerationIntents(harness.session, harness.store);
        QCOMPARE(saved.size(), 1);
        QVERIFY(!saved.first().job);
        // The entry stays uncertain, so a status check can still find the job the service created.
        QVERIFY(saved.first().outcomeUncertain);
        QCOMPARE(harness.controller().intents(), saved);
    }

    // Automatic resuming is bounded, so a job that never leaves the running state cannot keep the
    // controller sending steps without end.
    void autoResumeStopsAfterSix()
    {
        GenerationHarness harness;
        // Far more polls than the limit, so it is the controller that stops after six and not the
        // job that finishes.
        harness.jobs.runningPolls = 100;
        savedWithJob(harness, "creatingBatch", "check", 3, true);
        await(harness.controller().autoResume(requestID, harness.session, harness.controller().epoch()));
        QCOMPARE(actionsSent(harness), QStringList(6, "resume"));

        // Without the service's leave, nothing is resumed.
        WharfenGenerationIntent intent = harness.controller().intents().first();
        // Taken from the controller, so it has the job as last answered; the missing leave is the
        // one thing that differs from before.
        intent.job->canResumeAutomatically.reset();
        harness.controller().saveIntents({intent}, harness.session);
        await(harness.controller().autoResume(requestID, harness.session, harness.controller().epoch()));
        // Still the six from the first run.
        QCOMPARE(harness.jobs.action.count(), 6);
    }

    // A refusal is handled when it shows that no codes can have been created. A 409 needs a known
    // setup code and a request without a job; a 400 counts if the caller allows it. With a job,
    // even a setup code proves nothing about steps already taken.
    void rejectedRequests_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("withJob");
        QTest::addColumn<bool>("allowBadRequest");
        QTest::addColumn<bool>("handled");
        QTest::newRow("409 setup code") << 409 << "apple_not_connected" << false << false << true;
        QTest::newRow("409 setup code, job") << 409 << "apple_not_connected" << true << false << false;
        QTest::newRow("409 without code") << 409 << "" << false << false << false;
        // A code that is not about the Apple setup leaves the outcome open.
        QTest::newRow("409 other code") << 409 << "revision_conflict" << false << false << false;
        QTest::newRow("400 allowed") << 400 << "" << false << true << true;
        QTest::newRow("400 not allowed") << 400 << "" << false << false << false;
    }
    void rejectedRequests()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, withJob);
        QFETCH(bool, allowBadRequest);
        QFETCH(bool, handled);
        GenerationHarness harness;
        const WharfenGenerationIntent intent = withJob ? savedWithJob(harness, "prepared", "start") : savedUnsent(harness);
        // The error is passed in directly, with no service call. An empty code in the table
        // becomes a missing one, so the row "409 without code" has none at all.
        const auto error = std::make_exception_ptr(
            WharfenPromoAPIError(status, "Apple says no.", code.isEmpty() ? std::nullopt : std::optional<QString>(code)));
        QCOMPARE(harness.controller().handleRejectedRequest(error, requestID, harness.session, allowBadRequest), handled);
        const WharfenGenerationIntent after = harness.controller().intents().first();
        if (handled) {
            QCOMPARE(harness.controller().errorMessage(), std::optional<QString>(refreshChoices + "Apple says no."));
            QCOMPARE(after.canRefreshReview, std::optional<bool>(true));
            QVERIFY(!after.outcomeUncertain);
            QVERIFY(harness.controller().activeIntent("p1")); // open until discarded
            // Discarding is allowed here because the refusal marked the request as one whose
            // choices can be refreshed. It frees the app and clears the message.
            QVERIFY(harness.controller().discardUnstartedRequest(requestID, harness.session));
            QVERIFY(!harness.controller().activeIntent("p1"));
            QVERIFY(!harness.controller().errorMessage());
        } else {
            // An error that is not handled must leave the intent exactly as saved, and such a
            // request cannot be discarded, because it may still have a job.
            QCOMPARE(after, intent);
            QVERIFY(!harness.controller().discardUnstartedRequest(requestID, harness.session));
        }
    }

    // The handled case of rejectedRequests, taken through a real prepare: the service's code
    // becomes a setup issue, and the link in its answer becomes the setup address.
    void setupRefusalOfPrepare()
    {
        GenerationHarness harness;
        harness.fake.on("POST", harness.jobs.prepare.pattern())
            .reset()
            .answer(FakeWharfenService::failure(409, "apple_access_denied", "The key lacks access.",
                                                "https://wharfen.app/workspace/connections/apple?ws=studio"));
        harness.loadOptions();
        QVERIFY(!await(harness.controller().prepareGeneration(generationRequest(), "p1", harness.session, true)));
        QCOMPARE(harness.controller().errorMessage(), std::optional<QString>(refreshChoices + "The key lacks access."));
        QCOMPARE(harness.controller().setupIssue(), std::optional(WharfenGenerationSetupIssue::accessDenied));
        QCOMPARE(harness.controller().setupURL(),
                 std::optional<QUrl>(QUrl("https://wharfen.app/workspace/connections/apple?ws=studio")));
        const WharfenGenerationIntent after = harness.controller().intents().first();
        QVERIFY(!after.outcomeUncertain && generation::isSet(after.canRefreshReview));
    }

    // A check looks the request up by job id if it has one, otherwise by request id. The saved
    // body is sent again in one case: the service does not know the request id. A prepareStatus of
    // -1 means that no prepare may be sent.
    void statusChecks_data()
    {
        QTest::addColumn<bool>("withJob");
        QTest::addColumn<int>("lookupStatus"); // 0: the service knows it
        QTest::addColumn<int>("prepareStatus"); // answer to the prepare sent again; 0: a job
        QTest::addColumn<QString>("message");   // empty: none
        QTest::addColumn<bool>("refreshable");
        QTest::newRow("by job id") << true << 0 << -1 << "" << false;
        QTest::newRow("by request id") << false << 0 << -1 << "" << false;
        // The request once had a job, so a 404 does not prove that nothing was made. Preparing
        // again could create a second batch; the request is kept and the error shown.
        QTest::newRow("unknown job id") << true << 404 << -1
                                        << "Could not check this saved request. Keep it and retry when connected. Wharfen promos are unavailable. Try again later."
                                        << false;
        // The service has no record of the request, so sending the same body under the same id is
        // how it gets its job.
        QTest::newRow("unknown request, prepared again") << false << 404 << 0 << "" << false;
        QTest::newRow("unknown request, choices refused") << false << 404 << 400
                                                          << "Refresh your choices to continue. No Apple codes were created by this request. Expired."
                                                          << true;
    }
    void statusChecks()
    {
        QFETCH(bool, withJob);
        QFETCH(int, lookupStatus);
        QFETCH(int, prepareStatus);
        QFETCH(QString, message);
        QFETCH(bool, refreshable);
        GenerationHarness harness;
        const WharfenGenerationIntent intent = withJob ? savedWithJob(harness, "creatingBatch", "check") : savedUnsent(harness);
        if (!withJob && lookupStatus == 0) {
            WharfenGenerationJob job = generationJob(generationRequest(), "p1");
            job.id = "job-1";
            // The same id in lower case: the answer must still be taken as belonging to the saved
            // request.
            job.requestId = requestID.toLower();
            harness.jobs.put(job);
        }
        if (lookupStatus == 404) {
            harness.jobs.lookup.reset().byDefault(FakeWharfenService::failure(404, "not_found", "No such job."));
            harness.jobs.byRequest.reset().byDefault(FakeWharfenService::failure(404, "not_found", "No such request."));
        }
        if (prepareStatus == 400)
            harness.jobs.prepare.reset().answer(FakeWharfenService::failure(400, "expired", "Expired."));

        await(harness.controller().checkSavedRequest(requestID, harness.session));
        const auto &calls = harness.fake.calls();
        // The lookup has to come first; a prepare is allowed after the service has said that it
        // does not know the request.
        QCOMPARE(calls.first().path, withJob ? FakeWharfenService::promo("/p1/apple/generation-jobs/job-1")
                                             : FakeWharfenService::promo("/p1/apple/generation-jobs/by-request/" + requestID));
        QCOMPARE(harness.jobs.prepare.count(), prepareStatus >= 0 ? 1 : 0);
        // The saved bytes go out unchanged, not a body built anew.
        if (prepareStatus >= 0)
            QCOMPARE(harness.jobs.prepare.calls().first().body, intent.requestJSON);
        QCOMPARE(harness.controller().errorMessage().value_or(""), message);
        const WharfenGenerationIntent after = harness.controller().intents().first();
        QCOMPARE(harness.controller().intents().size(), 1);
        QCOMPARE(after.canRefreshReview.value_or(false), refreshable);
        // A request that had a job keeps it even when the check fails. One without a job gains it
        // if the check ends without a message.
        QCOMPARE(after.job.has_value(), withJob || message.isEmpty());
        // The conditional covers the whole "or": an answered check and a handled refusal both
        // settle the outcome, and any other failure leaves it as saved. For "unknown request,
        // choices refused" the message is not empty but refreshable is true, so false is expected.
        QCOMPARE(after.outcomeUncertain, message.isEmpty() || refreshable ? false : intent.outcomeUncertain);
        QVERIFY(!harness.controller().isWorking() && !harness.controller().progress());
    }

    void checkAfterSignOutChangesNothing()
    {
        GenerationHarness harness;
        savedUnsent(harness);
        WharfenGenerationJob job = generationJob(generationRequest(), "p1");
        job.id = "job-1";
        harness.jobs.byRequest.reset().answer(
            FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}}).delayed(100));
        // At 20 ms the check is out and its answer, due after 100 ms, has not arrived, so the
        // reset falls in between.
        QTimer::singleShot(20, [&] { harness.controller().reset(); });
        await(harness.controller().checkSavedRequest(requestID, harness.session));
        QVERIFY(harness.controller().intents().isEmpty());
        QVERIFY(!harness.controller().errorMessage() && !harness.controller().isWorking());
        // Signing out empties the controller's list but not the file. The late answer must reach
        // neither, so the saved entry is still there without a job.
        QVERIFY(!loadGenerationIntents(harness.session, harness.store).first().job);
    }

    // When a check finds the job completed, the codes are in the service but not yet on this
    // device. The sync that follows needs the offer named in the result; without a result it
    // cannot run, and the request stays marked as needing it.
    void finishingAfterImport_data()
    {
        QTest::addColumn<bool>("withResult");
        QTest::addColumn<QString>("failure");
        QTest::newRow("synced") << true << "";
        QTest::newRow("no result") << false << "";
        QTest::newRow("sync fails") << true << "Wharfen is already syncing. Finish offline sync again when it completes.";
    }
    void finishingAfterImport()
    {
        QFETCH(bool, withResult);
        QFETCH(QString, failure);
        GenerationHarness harness;
        savedWithJob(harness, "importing", "none");
        // Called after savedWithJob, which puts the job there that this one completes.
        const WharfenGenerationJob completed = completesOnNextCheck(harness, withResult);
        if (!failure.isEmpty())
            harness.refreshFailure = failure;
        QStringList progress;
        // Progress is gone by the time the check returns, so each value is collected as it
        // changes; a cleared one is recorded as an empty string.
        connect(&harness.controller(), &WharfenCodeGenerationController::progressChanged, this,
                [&] { progress.append(harness.controller().progress().value_or("")); });

        await(harness.controller().checkSavedRequest(requestID, harness.session));
        const WharfenGenerationIntent after = harness.controller().intents().first();
        QCOMPARE(after.job, std::optional(completed));
        // The harness also records a refresh that fails, so the row "sync fails" counts one as
        // well.
        QCOMPARE(harness.refreshed.size(), withResult ? 1 : 0);
        QCOMPARE(progress.contains("Syncing codes to this device…"), withResult);
        // Cleared by a sync that succeeded, and by nothing else in these rows. The row "no result"
        // keeps the mark without a sync error, because no sync was tried.
        QCOMPARE(after.needsOfflineSync, std::optional<bool>(!withResult || !failure.isEmpty()));
        QCOMPARE(harness.controller().finishingSyncError().value_or(""),
                 failure.isEmpty() ? QString() : "The codes are saved in Wharfen. Offline stock still needs syncing. " + failure);
        if (withResult && !failure.isEmpty()) {
            // Still the app's open request, until the device sync is run again.
            QCOMPARE(harness.controller().activeIntent("p1").value().id, requestID);
            // With the failure removed, the repeated sync succeeds, which clears the error and
            // closes the request.
            harness.refreshFailure.reset();
            await(harness.controller().retryDeviceSync(requestID, harness.session));
            QVERIFY(!harness.controller().activeIntent("p1"));
            QVERIFY(!harness.controller().finishingSyncError());
        }
    }

    // Which step goes out is decided by the job's next action, and its input is checked on the
    // device first. An empty body stands for a step that must not be sent; such a refusal is
    // silent, without an error message.
    void continueJob_data()
    {
        QTest::addColumn<QString>("nextAction");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<qint64>("promoCount");
        QTest::addColumn<QByteArray>("body"); // empty: nothing sent; "import" bodies are checked apart
        QTest::newRow("start") << "start" << "production" << "" << qint64(0)
                               << QByteArray(R"({"confirmation":"GENERATE APPLE CODES","expectedRevision":3})");
        QTest::newRow("check resumes") << "check" << "production" << "" << qint64(0) << QByteArray(R"({"expectedRevision":3})");
        QTest::newRow("matching batch") << "chooseBatch" << "production" << "good" << qint64(0)
                                        << QByteArray(R"({"batchId":"good","expectedRevision":3})");
        // One row for each way a batch can fail to fit the review. The empty name is passed on as
        // no choice at all, and "unknown" is not among the candidates.
        for (const char *batch : {"inactive", "no count", "other count", "other expiry", "other environment", "", "unknown"})
            QTest::newRow(qPrintable(QString("batch: ") + batch)) << "chooseBatch" << "production" << batch << qint64(0) << QByteArray();
        // A sandbox job may have no promo codes: one is refused here, and the row below shows that
        // zero goes through.
        QTest::newRow("sandbox with promo codes") << "reviewImport" << "sandbox" << "" << qint64(1) << QByteArray();
        QTest::newRow("sandbox without") << "reviewImport" << "sandbox" << "" << qint64(0) << QByteArray("import");
        // Promo codes are taken from the codes of the batch, so with a request for 10 the allowed
        // range is 0 to 10: 11 and -1 are refused, 10 is sent.
        QTest::newRow("promo above count") << "reviewImport" << "production" << "" << qint64(11) << QByteArray();
        QTest::newRow("promo equal to count") << "reviewImport" << "production" << "" << qint64(10) << QByteArray("import");
        QTest::newRow("negative promo") << "reviewImport" << "production" << "" << qint64(-1) << QByteArray();
        QTest::newRow("nothing to do") << "none" << "production" << "" << qint64(0) << QByteArray();
    }
    void continueJob()
    {
        QFETCH(QString, nextAction);
        QFETCH(QString, environment);
        QFETCH(QString, batch);
        QFETCH(qint64, promoCount);
        QFETCH(QByteArray, body);
        GenerationHarness harness;
        WharfenGenerationRequest request = generationRequest();
        request.environment = environment;
        WharfenGenerationJob job = generationJob(request, "p1", "needsCheck", nextAction, 3);
        job.id = "job-1";
        // A candidate that agrees with the review in count, expiry and environment and is active.
        // The loop below then spoils one property for each name, so a refusal can have no other
        // cause.
        auto candidate = [&](const QString &id) {
            return WharfenGenerationCandidate{id, job.review.count, job.review.expiresOn, job.review.environment, true, std::nullopt};
        };
        QList<WharfenGenerationCandidate> candidates;
        for (const char *name : {"inactive", "no count", "other count", "other expiry", "other environment", "", "good"}) {
            // The candidate with the empty name is left fully matching: choosing nothing must not
            // be taken for choosing it.
            WharfenGenerationCandidate c = candidate(name);
            if (c.batchId == "inactive")
                c.active.reset();
            // A missing count does not pass as a match; the same holds for the missing active mark
            // above.
            if (c.batchId == "no count")
                c.numberOfCodes.reset();
            if (c.batchId == "other count")
                c.numberOfCodes = job.review.count + 1;
            if (c.batchId == "other expiry")
                c.expiresOn = "2026-03-02";
            if (c.batchId == "other environment")
                c.environment = "sandbox";
            candidates.append(c);
        }
        job.candidates = candidates;
        WharfenGenerationIntent intent = generationIntent(requestID, "p1", generationNow());
        intent.job = job;
        saveGenerationIntents({intent}, harness.session, harness.store);
        harness.restart().selectProduct("p1", harness.session);
        // The service takes any step and leaves the job waiting.
        harness.jobs.action.handle([job](const FakeWharfenService::Call &) {
            // The answer raises the revision and leaves nothing to do, so exactly one step is
            // expected, with no automatic resume after it.
            WharfenGenerationJob next = job;
            next.revision += 1;
            next.nextAction = "none";
            return FakeWharfenService::json(QJsonObject{{"job", json::encode(next)}});
        });
        // The 4 is the history generation the caller knows; in an import it is sent as
        // resetGeneration. The other steps do not carry it.
        await(harness.controller().continueJob(requestID, harness.session,
                                               batch.isEmpty() ? std::nullopt : std::optional<QString>(batch), 4, promoCount));
        QVERIFY(!harness.controller().isWorking());
        QVERIFY(!harness.controller().errorMessage());
        QCOMPARE(harness.jobs.action.count(), body.isEmpty() ? 0 : 1);
        if (body.isEmpty())
            return;
        const auto call = harness.jobs.action.calls().first();
        if (body == "import") {
            QCOMPARE(call.params.value("action"), "import");
            QCOMPARE(call.json.value("expectedRevision").toInteger(), 3);
            QCOMPARE(call.json.value("resetGeneration").toInteger(), 4);
            QCOMPARE(call.json.value("webCodeCount").toInteger(), promoCount);
            // Each import gets a new random id, so its body cannot be compared as a whole like the
            // others.
            QVERIFY(uuid::isUuidText(call.json.value("importRequestId").toString()));
        } else {
            QCOMPARE(call.body, body);
        }
    }

    // An import whose answer was lost may have been applied. Repeating it must send the same body
    // with the same import request id, so that the service can recognise it, and not before a
    // status check.
    void importRepeatedAfterLostAnswer()
    {
        GenerationHarness harness;
        savedWithJob(harness, "needsImportReview", "reviewImport", 7);
        harness.jobs.action.reset().answer(FakeWharfenService::Response::dropped());
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 0, 2));
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(
            "This request is saved. Check its status before continuing. "));
        QCOMPARE(harness.controller().intents().first().action, std::optional<QString>("import"));

        // Refused until checked; the check keeps the pending import (same
        // revision, still waiting for it), and the retry sends the same body.
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 0, 2));
        // The second attempt was refused on the device, because the first one is still uncertain.
        QCOMPARE(harness.jobs.action.count(), 1);
        await(harness.controller().checkSavedRequest(requestID, harness.session));
        QCOMPARE(harness.controller().intents().first().action, std::optional<QString>("import"));
        // The check settles that the job still waits for the import at revision 7. The action
        // stays pending, but it may now be repeated.
        QVERIFY(!harness.controller().intents().first().outcomeUncertain);
        harness.jobs.action.reset().handle([&](const FakeWharfenService::Call &call) {
            WharfenGenerationJob job = harness.jobs.jobs().first();
            job.revision = 8;
            job.status = "completed";
            job.nextAction = "none";
            // The result names the import id it was sent, as the service would for the import it
            // applied.
            job.result = WharfenGenerationResult{"w-offer-9", 10, 0, 0, call.json.value("importRequestId").toString()};
            return FakeWharfenService::json(QJsonObject{{"job", json::encode(job)}});
        });
        // The arguments 5 and 9 differ from the first 0 and 2 on purpose: while an import is
        // pending its saved body is sent, and new values are not used.
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 5, 9));
        const auto calls = harness.jobs.action.calls();
        // Resetting the route replaced its scripted answers but kept the recorded calls, so the
        // lost import is still the first of the two.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].body, calls[0].body);
        QCOMPARE(harness.refreshed, (QList<QPair<QString, QString>>{{"p1", "w-offer-9"}}));
    }

    // The opposite of importRepeatedAfterLostAnswer: once the job has a newer revision, the old
    // import body names a revision that is past, so it is dropped and the next import is built
    // anew with its own id.
    void freshImportAfterRevisionChange()
    {
        GenerationHarness harness;
        WharfenGenerationIntent intent = savedWithJob(harness, "needsImportReview", "reviewImport", 7);
        // Set in the controller's copy alone; the progress text for an import depends on whether
        // the job already has its batch.
        intent.job->batchId = "batch-1";
        harness.controller().saveIntents({intent}, harness.session);
        QStringList progress;
        connect(&harness.controller(), &WharfenCodeGenerationController::progressChanged, this,
                [&] { progress.append(harness.controller().progress().value_or("")); });
        // The import is refused with a setup problem; the job moved on meanwhile.
        harness.jobs.action.reset().answer(FakeWharfenService::failure(409, "apple_app_unavailable", "Gone."));
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 0, 2));
        // A setup code does not lead to refreshed choices here: the request has a job, so it has
        // to be checked. The setup issue is still reported.
        QCOMPARE(harness.controller().errorMessage(),
                 std::optional<QString>("This request is saved. Check its status before continuing. Gone."));
        QCOMPARE(harness.controller().setupIssue(), std::optional(WharfenGenerationSetupIssue::appUnavailable));
        QVERIFY(progress.contains("Saving codes to Wharfen…")); // the job has its batch

        WharfenGenerationJob moved = harness.jobs.jobs().first();
        // The pending import was built for revision 7, so 8 shows that the job moved on without
        // it.
        moved.revision = 8;
        harness.jobs.lookup.reset().answer(FakeWharfenService::json(QJsonObject{{"job", json::encode(moved)}}));
        await(harness.controller().checkSavedRequest(requestID, harness.session));
        QVERIFY(!harness.controller().intents().first().action); // a newer revision drops the pending import
        // The answer does not matter for this step; the body that was sent is what gets compared.
        harness.jobs.action.reset().answer(FakeWharfenService::failure(500, "", "Later."));
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 0, 2));
        const auto calls = harness.jobs.action.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].json.value("expectedRevision").toInteger(), 8);
        QVERIFY(calls[1].json.value("importRequestId") != calls[0].json.value("importRequestId"));
    }

    // A saved import body that the service refuses as one it can no longer
    // accept is dropped, and the next continue builds a fresh one; a lost
    // answer keeps the body and its import request id.
    void savedImportBodyRefusedOrLost_data()
    {
        QTest::addColumn<QString>("answer"); // to the saved body sent again
        QTest::addColumn<bool>("restart");   // between that answer and the next continue
        QTest::addColumn<bool>("dropped");
        // The saved body names history generation 4. After a reset the service is at 5 and refuses
        // it, and it would refuse the same body each time, so keeping it would leave the request
        // stuck.
        QTest::newRow("history reset") << "history reset" << false << true;
        QTest::newRow("history reset, restart") << "history reset" << true << true;
        QTest::newRow("offer deleted") << "offer_deleted" << false << true;
        // Nothing tells whether the import was applied, so the body must survive for an exact
        // repeat.
        QTest::newRow("no answer") << "no answer" << false << false;
        QTest::newRow("server error") << "server error" << false << false;
    }
    void savedImportBodyRefusedOrLost()
    {
        QFETCH(QString, answer);
        QFETCH(bool, restart);
        QFETCH(bool, dropped);
        GenerationHarness harness;
        savedWithJob(harness, "needsImportReview", "reviewImport", 7);
        // Equal to the generation the import is built with below, so the saved body is acceptable
        // until a row changes this.
        harness.jobs.historyGeneration = 4;
        // The first import never reaches the service; the status check keeps its body.
        harness.jobs.action.answer(FakeWharfenService::Response::dropped());
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 4, 2));
        await(harness.controller().checkSavedRequest(requestID, harness.session));
        const QByteArray saved = harness.controller().intents().first().actionJSON.value_or("");
        QVERIFY(!saved.isEmpty());

        if (answer == "history reset")
            harness.jobs.historyGeneration = 5;
        else if (answer == "no answer")
            harness.jobs.action.answer(FakeWharfenService::Response::dropped());
        else if (answer == "server error")
            harness.jobs.action.answer(FakeWharfenService::failure(503, "", "Later."));
        else
            harness.jobs.action.answer(FakeWharfenService::failure(409, answer, "The offer was deleted."));
        // The caller already passes 5, but the saved body with its 4 is sent, as the next
        // comparison shows.
        await(harness.controller().continueJob(requestID, harness.session, std::nullopt, 5, 2));
        QCOMPARE(harness.jobs.action.count(), 2);
        QCOMPARE(harness.jobs.action.calls()[1].body, saved);
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(
            "This request is saved. Check its status before continuing. "));
        const WharfenGenerationIntent after = harness.controller().intents().first();
        QCOMPARE(after.action.has_value(), !dropped);
        QCOMPARE(after.actionJSON.has_value(), !dropped);
        // A body refused for good settles the outcome: the import did not happen, and the request
        // may continue without a status check. In the other rows it stays uncertain.
        QCOMPARE(after.outcomeUncertain, !dropped);
        // The dropped or kept body has to be in the file too, which is what the row with a restart
        // relies on.
        QCOMPARE(loadGenerationIntents(harness.session, harness.store).first(), after);

        if (restart)
            harness.restart().selectProduct("p1", harness.session);
        WharfenCodeGenerationController &generation = harness.controller();
        if (!dropped) {
            // An uncertain request must be checked before it can continue, and the check may not
            // replace the saved body.
            await(generation.checkSavedRequest(requestID, harness.session));
            QCOMPARE(generation.intents().first().actionJSON, std::optional<QByteArray>(saved));
        }
        // The service's current generation: 5 after a history reset, otherwise 4. A fresh body
        // uses it, while a kept body already holds 4.
        await(generation.continueJob(requestID, harness.session, std::nullopt, harness.jobs.historyGeneration, 2));
        const auto calls = harness.jobs.action.calls();
        QCOMPARE(calls.size(), 3);
        if (dropped) {
            QVERIFY(calls[2].json.value("importRequestId") != calls[1].json.value("importRequestId"));
            QCOMPARE(calls[2].json.value("resetGeneration").toInteger(), harness.jobs.historyGeneration);
        } else {
            QCOMPARE(calls[2].body, saved);
        }
        // However many attempts were made, the codes were imported once.
        QCOMPARE(harness.jobs.importsApplied(), 1);
        QCOMPARE(generation.intents().first().job->status, "completed");
        QCOMPARE(harness.refreshed, (QList<QPair<QString, QString>>{{"p1", "w-offer-new"}}));
        QVERIFY(!generation.activeIntent("p1"));
    }

    // A completed job whose codes cannot reach this device (its offer is not
    // listed, or it names no result) can be closed, which frees the app.
    void completedJobAwaitingSyncCanBeClosed_data()
    {
        QTest::addColumn<bool>("withResult");
        QTest::newRow("offer not listed") << true;
        QTest::newRow("no result") << false;
    }
    void completedJobAwaitingSyncCanBeClosed()
    {
        QFETCH(bool, withResult);
        GenerationHarness harness;
        savedWithJob(harness, "importing", "none");
        WharfenCodeGenerationController &generation = harness.controller();
        // While the job is still importing its outcome can change, so closing it would hide a
        // request that is still at work.
        QVERIFY(!generation.discardUnstartedRequest(requestID, harness.session)); // not before it is completed

        const WharfenGenerationJob completed = completesOnNextCheck(harness, withResult);
        // Stays set for both the check and the repeated sync, so the request remains open however
        // often the sync is tried.
        harness.refreshFailure = "The new offer is not in the live app list yet. Sync again.";
        await(generation.checkSavedRequest(requestID, harness.session));
        await(generation.retryDeviceSync(requestID, harness.session));
        QCOMPARE(generation.activeIntent("p1").value().id, requestID);
        // With the options loaded, the refusal below comes from the open request and not from
        // missing choices.
        harness.loadOptions();
        const WharfenGenerationRequest next = generationRequest("2A9C4E1B-7D3F-4B6A-8E5C-9F0D1B2C3A4E");
        QVERIFY(!await(generation.prepareGeneration(next, "p1", harness.session, true)));
        QCOMPARE(generation.errorMessage(),
                 std::optional<QString>("Finish or check the saved generation before starting another."));

        QVERIFY(generation.discardUnstartedRequest(requestID, harness.session));
        QVERIFY(!generation.activeIntent("p1"));
        QVERIFY(!generation.errorMessage());
        // The closed request keeps its job and result.
        QCOMPARE(loadGenerationIntents(harness.session, harness.store).first().job, std::optional(completed));
        QVERIFY(await(generation.prepareGeneration(next, "p1", harness.session, true)));
        // The blocked attempt sent nothing; the one prepare belongs to the attempt made after
        // closing.
        QCOMPARE(harness.jobs.prepare.count(), 1);
    }

    void otherAppChosenWhileWorking()
    {
        GenerationHarness harness;
        savedUnsent(harness);
        WharfenCodeGenerationController &generation = harness.controller();
        // The failure arrives after 100 ms and the other app is chosen at 30 ms, so the change
        // falls within the running check.
        harness.jobs.byRequest.reset().answer(FakeWharfenService::failure(500, "", "Down.").delayed(100));
        QTimer::singleShot(30, [&] {
            QVERIFY(generation.isWorking());
            generation.selectProduct("p2", harness.session);
        });
        await(generation.checkSavedRequest(requestID, harness.session));
        // The running check still reports to the screen that started it.
        QVERIFY(generation.errorMessage().value_or("").endsWith("Down."));
        // The chosen app is not set back when the check ends, although its error is shown.
        QCOMPARE(generation.productContext(), std::optional<QString>("p2"));
        // Choosing an app while nothing is running clears the message left by the earlier check.
        generation.selectProduct("p1", harness.session);
        QVERIFY(!generation.errorMessage());
    }

    // A review can be cancelled as long as its job has not been started. The three harnesses cover
    // a job already creating its batch, a cancel that succeeds, and one whose answer is an error.
    void cancelUnstartedReview()
    {
        GenerationHarness harness;
        savedWithJob(harness, "creatingBatch", "check");
        // The batch is already being created, so the cancel is refused on the device and no step
        // is sent.
        QVERIFY(!await(harness.controller().cancelUnstartedReview(requestID, harness.session)));
        QCOMPARE(harness.jobs.action.count(), 0);

        GenerationHarness prepared;
        savedWithJob(prepared, "prepared", "start");
        prepared.jobs.runningPolls = 0;
        QVERIFY(await(prepared.controller().cancelUnstartedReview(requestID, prepared.session)));
        QCOMPARE(actionsSent(prepared), QStringList{"cancel"});
        QCOMPARE(prepared.jobs.action.calls().first().body, QByteArray(R"({"expectedRevision":3})"));
        // A cancelled request no longer blocks the app.
        QVERIFY(!prepared.controller().activeIntent("p1"));

        // A failed cancel shows the error alone and keeps the action pending.
        GenerationHarness failing;
        savedWithJob(failing, "prepared", "start");
        failing.jobs.action.reset().answer(FakeWharfenService::failure(500, "", "Try later."));
        QVERIFY(!await(failing.controller().cancelUnstartedReview(requestID, failing.session)));
        QCOMPARE(failing.controller().errorMessage(), std::optional<QString>("Try later."));
        // A 500 does not tell whether the cancel took effect, so the request becomes uncertain.
        // The second cancel is therefore refused without being sent, and the count stays at one.
        QVERIFY(failing.controller().intents().first().outcomeUncertain);
        QVERIFY(!await(failing.controller().cancelUnstartedReview(requestID, failing.session)));
        QCOMPARE(failing.jobs.action.count(), 1);
    }

    void retryDeviceSyncNeedsACompletedJob()
    {
        GenerationHarness harness;
        savedWithJob(harness, "importing", "none");
        await(harness.controller().retryDeviceSync(requestID, harness.session));
        // The job is still importing, so its offer may not hold the codes yet and no refresh may
        // be started.
        QVERIFY(harness.refreshed.isEmpty());
    }
};

// Waiting for answers and the timers need an event loop, which a core application provides without
// a GUI.
QTEST_GUILESS_MAIN(TestGenerationJobs)
#include "tst_generationjobs.moc"
