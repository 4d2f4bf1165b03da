// The purchase catalog, a purchase's options, the job list refresh and the
// recording of jobs, on the fake service.

#include "api/WharfenPromoAPIError.h"
#include "tests/generation/generation_harness.h"
#include "tests/support/AwaitTask.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

using namespace kippet;
using namespace kippet::testsupport;

namespace {

// Tests compare this with errorMessage(), so every answer the controller refuses as unusable must
// surface with exactly this text.
const QString cannotParse = generation::cannotParseResponseError().description();
// Lower case here, while requestB is upper case. jobListRecording lists this id upper-cased to
// show that matching ignores letter case.
const QString requestA = QStringLiteral("aaaaaaaa-1b2c-4d5e-8f90-a1b2c3d4e5f6");
const QString requestB = QStringLiteral("BBBBBBBB-1B2C-4D5E-8F90-A1B2C3D4E5F6");

// Copies the harness's sample purchase and replaces only id and kind, so two purchases made here
// with the same id differ in nothing but their kind.
QJsonObject purchase(const QString &id, const QString &kind = QStringLiteral("iap"))
{
    WharfenApplePurchase p = generationOptions().purchase;
    p.id = id;
    p.kind = kind;
    return json::encode(p);
}

// One catalog page; an empty cursor is left out.
FakeWharfenService::Response page(const QJsonArray &purchases, const QString &cursor = {},
                                  const QString &productId = QStringLiteral("p1"))
{
    QJsonObject catalog{{"productId", productId}, {"appStoreId", "123"}, {"purchases", purchases}};
    // A missing nextCursor is what marks the last page. page(..., "") therefore ends the paging
    // just as leaving the argument out does.
    if (!cursor.isEmpty())
        catalog.insert("nextCursor", cursor);
    return FakeWharfenService::json(QJsonObject{{"catalog", catalog}});
}

// Asking again for this method and path gives the same route, so tests call it both to queue
// answers and to read the calls already made. Queued answers are used up in order, one per
// request.
FakeWharfenService::Route &catalogRoute(GenerationHarness &harness)
{
    return harness.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases"));
}

QStringList purchaseIDs(const WharfenCodeGenerationController &generation)
{
    QStringList ids;
    for (const WharfenApplePurchase &p : generation.purchases())
        ids.append(p.id);
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test and feeds the rows of a _data slot to the slot of the
// same name without the suffix. Each test, and each row, builds its own harness, so no stored
// intents, queued answers or call counts carry over.
class TestGenerationLoads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogPages()
    {
        GenerationHarness harness;
        catalogRoute(harness)
            .answer(page({purchase("a"), purchase("b")}, "c1"))
            .answer(page({purchase("c")}, "c2"))
            .answer(page({purchase("d")}, ""));
        WharfenCodeGenerationController &generation = harness.controller();
        // Records every progress change, with "-" for a cleared value. The counts are running
        // totals: 2 after the first page, 3 after the second. The last page clears the progress
        // instead of announcing 4.
        QStringList progress;
        connect(&generation, &WharfenCodeGenerationController::progressChanged, this,
                [&] { progress.append(generation.progress().value_or("-")); });
        QVERIFY(await(generation.loadPurchases("p1", harness.session)));
        QCOMPARE(purchaseIDs(generation), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(generation.purchasesLoadedFor(), std::optional<QString>("p1"));
        QCOMPARE(progress, (QStringList{"Loading App Store purchases…", "Loading purchases… 2 found",
                                        "Loading purchases… 3 found", "-"}));
        // The first request carries no cursor. Each later one passes on the nextCursor of the page
        // before it, so the third asks for "c2".
        const auto calls = catalogRoute(harness).calls();
        QCOMPARE(calls.size(), 3);
        QVERIFY(!calls[0].query.hasQueryItem("cursor"));
        QCOMPARE(calls[2].query.queryItemValue("cursor"), "c2");
        QVERIFY(!generation.isLoading());
    }

    void catalogFailures_data()
    {
        // Names the branch in catalogFailures that sets up the route. An empty message means that
        // the load must succeed.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("repeated purchase") << "repeat" << cannotParse;
        // A purchase is identified by id and kind together, so "a" as iap and "a" as sub are two
        // entries and not a repeat.
        QTest::newRow("same id, other kind") << "other kind" << "";
        QTest::newRow("repeated cursor") << "cursor" << cannotParse;
        QTest::newRow("another app") << "app" << cannotParse;
        QTest::newRow("endless") << "endless" << "The purchase catalog is too large to load safely. Contact Support.";
        // The limit is inclusive: 20,000 purchases load, and one more refuses the whole catalog.
        QTest::newRow("20,000 purchases") << "20000" << "";
        QTest::newRow("20,001 purchases") << "20001" << cannotParse;
        QTest::newRow("service failure") << "setup" << "No Apple key.";
    }
    void catalogFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        GenerationHarness harness;
        WharfenCodeGenerationController &generation = harness.controller();
        // A first successful load leaves "old" in the list, so that the checks at the end can tell
        // a kept catalog from an emptied one.
        catalogRoute(harness).answer(page({purchase("old")}));
        QVERIFY(await(generation.loadPurchases("p1", harness.session)));

        FakeWharfenService::Route &route = catalogRoute(harness);
        route.reset();
        // The count is taken after the first load and subtracted later, so only the requests of
        // the load under test are compared.
        const int callsBefore = route.count();
        // Two pages are the usual case. Branches whose first answer already decides the outcome
        // lower this to 1.
        int expectedCalls = 2;
        if (fault == "repeat" || fault == "other kind") {
            route.answer(page({purchase("a")}, "c1")).answer(page({purchase("a", fault == "repeat" ? "iap" : "sub")}));
        } else if (fault == "cursor") {
            route.answer(page({purchase("a")}, "c1")).answer(page({purchase("b")}, "c1"));
        } else if (fault == "app") {
            route.answer(page({purchase("a")}, "", "p2"));
            expectedCalls = 1;
        } else if (fault == "endless") {
            // The first request has no cursor, which toInt() turns into 0, so it gets purchase "0"
            // and cursor "1"; the next gets "1" and "2", and so on. Ids and cursors never repeat,
            // which leaves the page limit as the only thing that can stop the load.
            route.handle([](const FakeWharfenService::Call &call) {
                const int n = call.query.queryItemValue("cursor").toInt();
                return page({purchase(QString::number(n))}, QString::number(n + 1));
            });
            // The load gives up after 100 pages, the last of them requested with cursor "99".
            expectedCalls = 100;
        } else if (fault == "20000" || fault == "20001") {
            // The fault name doubles as the number of purchases. All of them go into one page with
            // distinct ids, so neither the repeat check nor the page limit can decide the result.
            QJsonArray many;
            for (int i = 0; i < fault.toInt(); ++i)
                many.append(QJsonObject{{"id", QString::number(i)}, {"kind", "iap"}, {"name", "n"}, {"productId", "x"},
                                        {"productKind", "k"}, {"state", "s"}, {"canGenerateProduction", true},
                                        {"purchaseToken", "t"}});
            route.answer(page(many));
            expectedCalls = 1;
        } else if (fault == "setup") {
            // The service's own message becomes the error message, and the error code is what
            // additionally raises a setup issue.
            route.answer(FakeWharfenService::failure(409, "apple_credentials_invalid", "No Apple key.",
                                                     "https://wharfen.app/workspace/connections/apple?ws=s"));
            expectedCalls = 1;
        }
        const bool loaded = await(generation.loadPurchases("p1", harness.session));
        QCOMPARE(loaded, message.isEmpty());
        QCOMPARE(route.count() - callsBefore, expectedCalls);
        QCOMPARE(generation.errorMessage().value_or(""), message);
        if (!loaded) {
            QCOMPARE(purchaseIDs(generation), QStringList{"old"}); // the previous catalog stays
            // After a failure the old purchases are still listed but count as loaded for no app. A
            // filled list alone therefore does not prove that the latest load succeeded.
            QVERIFY(!generation.purchasesLoadedFor());
        }
        // Only the credentials failure may raise a setup issue; unusable answers and exceeded
        // limits must not.
        QCOMPARE(generation.setupIssue().has_value(), fault == "setup");
        QVERIFY(!generation.isLoading() && !generation.progress());
    }

    void staleCatalogAnswers()
    {
        GenerationHarness harness;
        WharfenCodeGenerationController &generation = harness.controller();
        // The first answer is held back for 150 ms while the second goes out at once, so the older
        // load finishes last.
        catalogRoute(harness)
            .answer(page({purchase("first")}).delayed(150))
            .answer(page({purchase("second")}));
        // Two loads in quick succession: only the second stores.
        generation.selectProduct("p1", harness.session);
        auto first = generation.loadPurchases("p1", harness.session);
        // The first request must have reached the service before the second load starts. Otherwise
        // the second load could take the delayed answer and the order under test would be
        // reversed.
        QVERIFY(catalogRoute(harness).waitForCalls(1));
        QVERIFY(await(generation.loadPurchases("p1", harness.session)));
        // The overtaken load reports false, and its late page does not replace "second".
        QVERIFY(!await(std::move(first)));
        QCOMPARE(purchaseIDs(generation), QStringList{"second"});

        // Another app is chosen while a page is on its way: dropped silently.
        catalogRoute(harness).reset().answer(FakeWharfenService::failure(500, "", "Late failure.").delayed(150));
        harness.accessible = true;
        auto late = generation.loadPurchases("p1", harness.session);
        // reset() drops the queued answers but not the recorded calls, so the two earlier requests
        // count and this load's request is the third.
        QVERIFY(catalogRoute(harness).waitForCalls(3));
        generation.selectProduct("p2", harness.session);
        QVERIFY(!await(std::move(late)));
        // Choosing another app empties the list, so "second" from p1 is gone as well. The late
        // failure of the p1 load must leave no error on p2.
        QVERIFY(generation.purchases().isEmpty());
        QVERIFY(!generation.errorMessage());
        QVERIFY(!generation.isLoading());
    }

    void cancelledOrAbandonedLoads()
    {
        GenerationHarness harness;
        // Every request gets this answer after 100 ms. The cancellation at 20 ms therefore comes
        // before any page can arrive.
        catalogRoute(harness).byDefault(page({purchase("a")}).delayed(100));
        harness.controller().selectProduct("p1", harness.session);
        CancellationSource cancel;
        QTimer::singleShot(20, [&] { cancel.cancel(); });
        QVERIFY(!await(harness.controller().loadPurchases("p1", harness.session, cancel.token())));
        // Cancelling is not a failure: the load returns false without an error message and without
        // staying in the loading state.
        QVERIFY(!harness.controller().errorMessage());
        QVERIFY(!harness.controller().isLoading());

        // The controller and its client go away while a page is on its way.
        // The cancelled request may or may not have reached the service; if
        // it did, its late answer has gone out before counting.
        QTest::qWait(300);
        // The count may be 0 or 1 here, depending on whether the cancelled request got through.
        // Waiting for one more than this works in both cases.
        const int answeredBefore = catalogRoute(harness).count();
        auto pending = harness.controller().loadPurchases("p1", harness.session);
        QVERIFY(catalogRoute(harness).waitForCalls(answeredBefore + 1));
        // Replaces the controller while the pending load still waits for its answer. References to
        // the old controller are no longer usable, which is why this test asks the harness for it
        // each time.
        harness.restart();
        // Longer than the 100 ms delay, so the late answer falls due after its controller is gone.
        // It must neither touch the destroyed object nor reach the new one.
        QTest::qWait(200);
        QVERIFY(harness.controller().purchases().isEmpty());
    }

    void options()
    {
        GenerationHarness harness;
        WharfenCodeGenerationController &generation = harness.controller();
        const WharfenApplePurchase bought = generationOptions().purchase;
        harness.loadOptions();
        QVERIFY(generation.options());
        const auto call = harness.fake.calls().last();
        // Kind and id are part of the path, while the purchase token travels as a query item.
        QCOMPARE(call.path, FakeWharfenService::promo("/p1/apple/purchases/subscription/1/options"));
        QCOMPARE(call.query.queryItemValue("purchaseToken"), "token-1");

        // Reused for less than five minutes, only for that purchase and while nothing loads.
        const QDateTime loadedAt = *generation.optionsLoadedAt();
        // The age limit is exclusive: 299 seconds is still fresh and 300 is not. A time before the
        // load, as after the clock is set back, also counts as fresh.
        QVERIFY(generation.reusableOptions(bought, loadedAt.addSecs(299)));
        QVERIFY(!generation.reusableOptions(bought, loadedAt.addSecs(300)));
        QVERIFY(generation.reusableOptions(bought, loadedAt.addSecs(-10)));
        WharfenApplePurchase other = bought;
        // The id stays the same and only the kind changes, which is enough to make the loaded
        // options unusable for this purchase.
        other.kind = "iap";
        QVERIFY(!generation.reusableOptions(other, loadedAt));

        // Options that name another purchase are refused.
        await(generation.loadOptions("p1", other, harness.session));
        // Unlike a failed catalog load, which keeps the old list, a refused options answer leaves
        // no options behind.
        QVERIFY(!generation.options());
        QCOMPARE(generation.errorMessage(), std::optional<QString>(cannotParse));
        QVERIFY(!generation.isLoading());
    }

    void jobListRecording_data()
    {
        QTest::addColumn<QString>("savedAction");
        QTest::addColumn<qint64>("savedRevision");
        QTest::addColumn<QString>("savedStatus");
        QTest::addColumn<qint64>("listedRevision");
        QTest::addColumn<QString>("listedStatus");
        QTest::addColumn<QString>("listedNext");
        // "folded" tells whether the listed job replaces the saved one. "actionStays" matters only
        // for folded rows, because an ignored job leaves the pending action as it was.
        QTest::addColumn<bool>("folded");
        QTest::addColumn<bool>("actionStays");
        QTest::addColumn<bool>("needsSync");
        // Revision 7 with the same step shows no progress since the import was sent, so the import
        // stays pending.
        QTest::newRow("pending import, same revision") << "import" << qint64(7) << "needsImportReview" << qint64(7)
                                                       << "needsImportReview" << "reviewImport" << true << true << false;
        // Revision 8 is newer than the saved 7, so the job has moved on and the pending import is
        // dropped, even though the step is still reviewImport.
        QTest::newRow("pending import, newer revision") << "import" << qint64(7) << "needsImportReview" << qint64(8)
                                                        << "needsImportReview" << "reviewImport" << true << false << false;
        // The revision is equal but the job is already importing, so there is no import left to
        // repeat.
        QTest::newRow("pending import, other step") << "import" << qint64(7) << "needsImportReview" << qint64(7)
                                                    << "importing" << "none" << true << false << false;
        // A pending resume does not survive a folded job, even at an equal revision. Only an
        // import can stay.
        QTest::newRow("pending resume") << "resume" << qint64(7) << "creatingBatch" << qint64(7) << "creatingBatch"
                                        << "reviewImport" << true << false << false;
        // Revision 6 is below the saved 7, so the listed job is ignored: saved revision,
        // uncertainty and action all remain.
        QTest::newRow("older listed job") << "" << qint64(7) << "creatingBatch" << qint64(6) << "needsCheck" << "check"
                                          << false << false << false;
        // Reaching completed from another status asks for an offline sync. The next row was
        // completed before and already synced, so listing it again must not ask a second time.
        QTest::newRow("turns completed") << "" << qint64(7) << "importing" << qint64(8) << "completed" << "none" << true
                                         << false << true;
        QTest::newRow("completed again") << "" << qint64(8) << "completed" << qint64(8) << "completed" << "none" << true
                                         << false << false;
    }
    void jobListRecording()
    {
        QFETCH(QString, savedAction);
        QFETCH(qint64, savedRevision);
        QFETCH(QString, savedStatus);
        QFETCH(qint64, listedRevision);
        QFETCH(QString, listedStatus);
        QFETCH(QString, listedNext);
        QFETCH(bool, folded);
        QFETCH(bool, actionStays);
        QFETCH(bool, needsSync);

        GenerationHarness harness;
        WharfenGenerationJob saved = generationJob(generationRequest(requestA), "p1", savedStatus, "reviewImport", savedRevision);
        saved.id = "job-1";
        WharfenGenerationIntent intent = generationIntent(requestA, "p1", generationNow());
        intent.job = saved;
        // Starts out uncertain so that folding is visible: a folded job settles the outcome, an
        // ignored one leaves it open.
        intent.outcomeUncertain = true;
        if (!savedAction.isEmpty()) {
            intent.action = savedAction;
            intent.actionJSON = QByteArray("{\"expectedRevision\":7}");
        }
        // Marks the sync as already done, which the "completed again" row needs to show that the
        // flag is not raised anew.
        if (savedStatus == "completed")
            intent.needsOfflineSync = false;
        // The controller is replaced below, so it can learn of this intent only from the store.
        saveGenerationIntents({intent}, harness.session, harness.store);

        WharfenGenerationJob listed = saved;
        listed.requestId = requestA.toUpper(); // letter case does not matter
        listed.revision = listedRevision;
        listed.status = listedStatus;
        listed.nextAction = listedNext;
        harness.jobs.put(listed);
        // A job of this app that this device does not know.
        WharfenGenerationJob foreign = generationJob(generationRequest(requestB), "p1", "completed", "none", 2);
        foreign.id = "job-2";
        harness.jobs.put(foreign);

        WharfenCodeGenerationController &generation = harness.restart();
        generation.selectProduct("p1", harness.session);
        await(generation.refreshSavedGenerations("p1", harness.session));
        QVERIFY(!generation.errorMessage());
        const QList<WharfenGenerationIntent> intents = generation.intents();
        // One intent for the known request and one added for the foreign job. Had the upper-cased
        // request id not matched, there would be three.
        QCOMPARE(intents.size(), 2);
        const WharfenGenerationIntent &after = intents[0];
        QCOMPARE(after.job->revision, folded ? listedRevision : savedRevision);
        QCOMPARE(after.outcomeUncertain, !folded);
        QCOMPARE(after.action.has_value(), folded ? actionStays : !savedAction.isEmpty());
        QCOMPARE(generation::isSet(after.needsOfflineSync), needsSync);
        // Folding a job in must not alter the request that was originally saved.
        QCOMPARE(after.requestJSON, intent.requestJSON);

        const WharfenGenerationIntent &added = intents[1];
        QCOMPARE(added.id, requestB);
        // This device never sent the foreign request, so there is no request body to keep. The job
        // arrived completed, so it still needs a sync, and its outcome is known.
        QVERIFY(added.requestJSON.isEmpty());
        QCOMPARE(added.createdAt, generationNow());
        QVERIFY(generation::isSet(added.needsOfflineSync) && !added.outcomeUncertain);
        // The result must be written to the store as well as held in memory, in the same order.
        QCOMPARE(loadGenerationIntents(harness.session, harness.store), intents);
    }

    void jobListRefusals()
    {
        GenerationHarness harness;
        WharfenGenerationIntent intent = generationIntent(requestA, "p1", generationNow());
        saveGenerationIntents({intent}, harness.session, harness.store);
        WharfenGenerationJob mine = generationJob(generationRequest(requestA), "p1", "prepared", "start", 1);
        WharfenGenerationJob other = generationJob(generationRequest(requestB), "p2", "prepared", "start", 1);
        harness.jobs.put(mine);
        harness.jobs.put(other);
        WharfenCodeGenerationController &generation = harness.restart();
        generation.selectProduct("p1", harness.session);
        await(generation.refreshSavedGenerations("p1", harness.session));
        // One job of another app fails the whole refresh.
        QCOMPARE(generation.errorMessage(), std::optional<QString>(cannotParse));
        // The p1 job is valid by itself, yet it is not recorded either: nothing from a refused
        // list reaches memory or the store.
        QVERIFY(!generation.intents().first().job);
        QCOMPARE(loadGenerationIntents(harness.session, harness.store), QList<WharfenGenerationIntent>{intent});

        // An empty list rewrites the file unchanged.
        harness.jobs.list.reset().byDefault(FakeWharfenService::json(QJsonObject{{"jobs", QJsonArray()}}));
        // With the file gone, the intent can be read back only if the refresh writes it again from
        // memory.
        QFile::remove(generationIntentsPath(harness.session, harness.store));
        await(generation.refreshSavedGenerations("p1", harness.session));
        QCOMPARE(loadGenerationIntents(harness.session, harness.store), QList<WharfenGenerationIntent>{intent});
    }

    void requestChangedWhileListing()
    {
        GenerationHarness harness;
        WharfenGenerationIntent intent = generationIntent(requestA, "p1", generationNow());
        saveGenerationIntents({intent}, harness.session, harness.store);
        WharfenGenerationJob listed = generationJob(generationRequest(requestA), "p1", "prepared", "start", 1);
        // The delay leaves time for the intent to change while the list is on its way. The timer
        // below fires at 30 ms, well before the answer at 150 ms.
        harness.jobs.list.reset().answer(
            FakeWharfenService::json(QJsonObject{{"jobs", QJsonArray{json::encode(listed)}}}).delayed(150));
        WharfenCodeGenerationController &generation = harness.restart();
        generation.selectProduct("p1", harness.session);
        WharfenGenerationIntent changed = intent;
        changed.canRefreshReview = true;
        QTimer::singleShot(30, [&] { generation.saveIntents({changed}, harness.session); });
        await(generation.refreshSavedGenerations("p1", harness.session));
        // The listed job belongs to this very request, but the intent changed after the listing
        // began, so the job is not folded in. Folding it would have added a job or lost the
        // change, and either would break this comparison.
        QCOMPARE(generation.intents(), QList<WharfenGenerationIntent>{changed});
    }

    void recordedSetupProblems()
    {
        GenerationHarness harness;
        WharfenCodeGenerationController &generation = harness.controller();
        WharfenGenerationIntent intent = generationIntent(requestA, "p1", generationNow());
        // Setup problems show only for the selected app, so p1 must be chosen before its job is
        // recorded.
        generation.selectProduct("p1", harness.session);
        generation.saveIntents({intent}, harness.session);
        WharfenGenerationJob job = generationJob(generationRequest(requestA), "p1", "failed", "none", 1);
        job.setupCode = "apple_credentials_invalid";
        job.setupUrl = "https://wharfen.app/workspace/connections/apple?ws=s";
        generation.recordJob(job, requestA, harness.session);
        QCOMPARE(generation.setupIssue(), std::optional(WharfenGenerationSetupIssue::credentialsInvalid));
        QCOMPARE(generation.setupURL(), std::optional<QUrl>(QUrl(*job.setupUrl)));

        // An older job changes nothing; a newer one without a code clears the problem.
        job.setupCode.reset();
        // Revision 0 is below the recorded 1. The missing code must therefore not clear the
        // problem until the same job comes back as revision 2.
        job.revision = 0;
        generation.recordJob(job, requestA, harness.session);
        QVERIFY(generation.setupIssue());
        job.revision = 2;
        generation.recordJob(job, requestA, harness.session);
        QVERIFY(!generation.setupIssue() && !generation.setupURL());

        // Another app's screen keeps its own problem.
        job.setupCode = "apple_app_unavailable";
        job.revision = 3;
        generation.selectProduct("p2", harness.session);
        generation.recordJob(job, requestA, harness.session);
        QVERIFY(!generation.setupIssue());
        // The job is still recorded on its p1 intent while p2 is selected; only the setup problem
        // is withheld from the screen.
        QCOMPARE(generation.intents().first().job->revision, 3);

        // Jobs that do not belong to the request are refused.
        WharfenGenerationJob stranger = job;
        stranger.requestId = requestB;
        // Newer than the recorded revision 3, so the job cannot be passed over as outdated and the
        // mismatched request id alone must cause the refusal.
        stranger.revision = 9;
        QVERIFY_THROWS_EXCEPTION(PlatformError, generation.recordJob(stranger, requestA, harness.session));
        // The reverse mismatch: a job of requestA offered under the id of requestB.
        QVERIFY_THROWS_EXCEPTION(PlatformError, generation.recordJob(job, requestB, harness.session));
    }
};

// Runs the tests on a QCoreApplication, which supplies the event loop that timers and delayed
// answers need, without requiring a display. The moc file is included because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestGenerationLoads)
#include "tst_generationloads.moc"
