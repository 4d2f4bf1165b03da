// A generation that loses an answer at its worst moment, the application
// restarting, and the saved request carried to its end by status checks
// and the next steps: exactly one Apple batch, and its codes reach the
// service's offer and this device's stock.

#include "tests/generation/generation_harness.h"
#include "tests/support/AwaitTask.h"

#include <QTest>

using namespace kippet;
using namespace kippet::testsupport;

class TestGenerationDrill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lostAnswerAndRestart_data()
    {
        QTest::addColumn<QString>("lostStep");
        QTest::addColumn<QString>("actionLeft"); // the pending action saved before the restart
        QTest::newRow("start") << "start" << "start";
        QTest::newRow("prepare") << "prepare" << "";
        QTest::newRow("first resume") << "resume" << "resume";
    }
    void lostAnswerAndRestart()
    {
        QFETCH(QString, lostStep);
        QFETCH(QString, actionLeft);

        GenerationHarness harness;
        harness.jobs.runningPolls = 2; // the job stays running across several polls
        harness.jobs.loseNextAnswer(lostStep);
        const WharfenGenerationRequest request = generationRequest();

        harness.loadOptions();
        QVERIFY(harness.controller().options());
        const auto prepared =
            await(harness.controller().prepareGeneration(request, harness.productId, harness.session, true));
        QVERIFY(!prepared);
        QVERIFY(harness.controller().errorMessage().value_or("").startsWith(
            "The saved request needs a status check. It will not generate a second batch. "));
        QCOMPARE(harness.controller().intents().size(), 1);
        QVERIFY(harness.controller().intents()[0].outcomeUncertain);
        QCOMPARE(harness.controller().intents()[0].action.value_or(""), actionLeft);

        // The application restarts: only the saved file is left.
        WharfenCodeGenerationController &generation = harness.restart();
        generation.selectProduct(harness.productId, harness.session);
        std::optional<WharfenGenerationIntent> open = generation.activeIntent(harness.productId);
        QVERIFY(open && open->outcomeUncertain);

        // An uncertain request is never continued; it is checked.
        const int actionsBefore = harness.jobs.action.count();
        await(generation.continueJob(request.requestId, harness.session, std::nullopt, 0, 2));
        QCOMPARE(harness.jobs.action.count(), actionsBefore);

        // Carry the request forward the way the sheet does: a status check
        // while the outcome is open, otherwise the job's next step.
        for (int step = 0; step < 12; ++step) {
            open = generation.activeIntent(harness.productId);
            if (!open)
                break;
            if (open->outcomeUncertain)
                await(generation.checkSavedRequest(open->id, harness.session));
            else if (open->job && open->job->status == QLatin1String("completed"))
                await(generation.retryDeviceSync(open->id, harness.session));
            else
                await(generation.continueJob(open->id, harness.session, std::nullopt, 0, 2));
            QVERIFY2(!generation.isWorking(), "an operation left the controller busy");
        }
        QVERIFY(!generation.activeIntent(harness.productId));

        // One batch, one start, one prepared job on the service.
        QCOMPARE(harness.jobs.batchesCreated(), 1);
        QCOMPARE(harness.jobs.jobs().size(), 1);
        int starts = 0;
        int imports = 0;
        for (const auto &call : harness.jobs.action.calls()) {
            starts += call.params.value("action") == "start";
            imports += call.params.value("action") == "import";
        }
        QCOMPARE(starts, 1);
        QCOMPARE(imports, 1);
        for (const auto &call : harness.jobs.prepare.calls())
            QCOMPARE(call.body, request.encoded());

        // The codes are in the service's offer and reached this device.
        const WharfenGenerationJob job = harness.jobs.jobs().first();
        QCOMPARE(job.status, "completed");
        QCOMPARE(job.result->imported, request.count);
        QCOMPARE(harness.refreshed, (QList<QPair<QString, QString>>{{"p1", "w-offer-new"}}));
        const WharfenGenerationIntent finished = generation.intents().value(0);
        QCOMPARE(finished.job, std::optional<WharfenGenerationJob>(job));
        QVERIFY(!finished.outcomeUncertain && !finished.action);
        QCOMPARE(finished.needsOfflineSync, std::optional<bool>(false));
        QCOMPARE(loadGenerationIntents(harness.session, harness.store), generation.intents());
        QVERIFY(!generation.errorMessage());
        QVERIFY(!generation.finishingSyncError());
    }
};

QTEST_GUILESS_MAIN(TestGenerationDrill)
#include "tst_generationdrill.moc"
