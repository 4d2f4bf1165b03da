/*
 * Checks the state a WharfenCodeGenerationController keeps for one account at a time, and how that
 * state relates to the intents file on disk. Requests reach the disk through saveGenerationIntents
 * or through the controller's own saveIntents; loadIntentsIfNeeded then makes an account's list
 * current, and the tests read back intents, epoch, storage error or product context. All tests
 * share one temporary directory and the two member sessions, while init() points m_store at a
 * separate folder for each test. That has to happen before controller() is called, because it
 * passes m_store on as a dependency.
 */
#include "api/WharfenPromoAPIError.h"
#include "generation/WharfenCodeGenerationController.h"
#include "tests/generation/generation_fixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;
using namespace kippet::testsupport;

namespace {

const QString idA = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F6");
const QString idB = QStringLiteral("BBBBBBBB-1B2C-4D5E-8F90-A1B2C3D4E5F6");
const QString idC = QStringLiteral("CCCCCCCC-1B2C-4D5E-8F90-A1B2C3D4E5F6");

// Gives a job for the request with the same id as the intent it is put on. Only the status varies
// between callers, since the tests here turn on that and on the flags set on the intent.
WharfenGenerationJob jobAt(const QString &id, const QString &status)
{
    return generationJob(generationRequest(id), "p1", status, "none");
}

} // namespace

class TestGenerationState : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    WharfenOfflineStore m_store;
    memberauth::WharfenMemberSession m_alice = generationSession(QUrl("https://wharfen.app"), "alice");
    memberauth::WharfenMemberSession m_bob = generationSession(QUrl("https://wharfen.app"), "bob");

    // Access is granted for any product id, so no result in these tests comes from a refused
    // product.
    std::unique_ptr<WharfenCodeGenerationController> controller()
    {
        CodeGenerationDependencies dependencies;
        dependencies.store = m_store;
        dependencies.canAccessProduct = [](const QString &) { return true; };
        return std::make_unique<WharfenCodeGenerationController>(dependencies);
    }

private Q_SLOTS:
    void init()
    {
        // The folder is named after the running test function, for example "activeIntent", so a
        // file left by one test is not found by the next.
        m_store = {m_dir.filePath(QTest::currentTestFunction()), QStringLiteral("DEV-1")};
    }

    void accountsKeepTheirOwnRequests()
    {
        // Written before the controller exists, so the single intent it reports below can only
        // have come from the file.
        saveGenerationIntents({generationIntent(idA, "p1", QDateTime::fromSecsSinceEpoch(1))}, m_alice, m_store);
        auto generation = controller();
        generation->loadIntentsIfNeeded(m_alice);
        QCOMPARE(generation->intents().size(), 1);
        const QString aliceEpoch = generation->epoch();
        QCOMPARE(generation->scope(), std::optional<QString>(scopeKey(m_alice, m_store)));
        QVERIFY(generation->isCurrent(aliceEpoch, m_alice));
        // The epoch alone is not enough: the right epoch paired with another member is refused
        // too.
        QVERIFY(!generation->isCurrent(aliceEpoch, m_bob));

        // The same account again changes nothing.
        QSignalSpy epochs(generation.get(), &WharfenCodeGenerationController::epochChanged);
        // A new epoch here would make work already under way for Alice look outdated, so a
        // repeated load must not emit the signal.
        generation->loadIntentsIfNeeded(m_alice);
        QCOMPARE(epochs.size(), 0);

        // Gives the controller a product context, so that the switch to Bob has something to
        // clear.
        generation->selectProduct("p1", m_alice);
        generation->loadIntentsIfNeeded(m_bob);
        QVERIFY(generation->intents().isEmpty());
        QVERIFY(!generation->productContext());
        QVERIFY(generation->epoch() != aliceEpoch);
        // Alice's old epoch is now refused even for Alice, which is how work begun before the
        // switch can tell that it has been overtaken.
        QVERIFY(!generation->isCurrent(aliceEpoch, m_alice));

        generation->loadIntentsIfNeeded(m_alice);
        // Bob's load emptied the list, so idA shows that the file was read again on the way back.
        QCOMPARE(generation->intents().value(0).id, idA);

        // The sync controller resets it through its companion interface.
        CodeGenerationCompanion &companion = *generation;
        QCOMPARE(companion.object(), static_cast<QObject *>(generation.get()));
        companion.reset();
        QVERIFY(!generation->scope());
        QVERIFY(generation->intents().isEmpty());
        // reset() clears memory only; the stored requests must survive it, or they would be lost
        // to the next load.
        QVERIFY(QFile::exists(generationIntentsPath(m_alice, m_store)));
    }

    void unreadableFileIsNeverReplaced()
    {
        // No save has run in this test, so the folder must be made first: QFile::open does not
        // create directories.
        QDir().mkpath(m_store.root);
        const QString path = generationIntentsPath(m_alice, m_store);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An array whose first object is cut off, so it cannot be parsed as JSON. The
            // enclosing block closes the file, and so flushes these bytes, before the controller
            // reads it.
            file.write("[{\"id\":");
        }
        auto generation = controller();
        generation->loadIntentsIfNeeded(m_alice);
        QCOMPARE(generation->storageError(), std::optional<QString>(WharfenCodeGenerationController::storageErrorMessage));
        QVERIFY(generation->intents().isEmpty());
        try {
            generation->saveIntents({generationIntent(idA, "p1", QDateTime::fromSecsSinceEpoch(1))}, m_alice);
            QFAIL("saved over an unreadable file");
        } catch (const WharfenPromoAPIError &error) {
            // The refusal carries status 0 and the same message that storageError() reports.
            QCOMPARE(error, WharfenPromoAPIError(0, WharfenCodeGenerationController::storageErrorMessage));
        }
        // Discarding would also have to rewrite the file, so it reports false in this state. The
        // byte comparison that follows covers both this attempt and the save before it.
        QVERIFY(!generation->discardUnstartedRequest(idA, m_alice));
        QCOMPARE(fileBytes(path), QByteArray("[{\"id\":"));

        // Selecting another app keeps the storage error; another account clears it.
        generation->selectProduct("p2", m_alice);
        QVERIFY(generation->storageError());
        generation->loadIntentsIfNeeded(m_bob);
        QVERIFY(!generation->storageError());
    }

    void selectProduct()
    {
        auto generation = controller();
        generation->selectProduct("p1", m_alice);
        // The numbers are taken after the first selection, so the test relies on the later step of
        // one and not on where counting starts.
        const qint64 catalog = generation->catalogSequence();
        const qint64 options = generation->optionsSequence();

        // A repeated selection changes nothing at all.
        QSignalSpy changes(generation.get(), &WharfenCodeGenerationController::catalogSequenceChanged);
        generation->selectProduct("p1", m_alice);
        QCOMPARE(changes.size(), 0);

        generation->selectProduct("p2", m_alice);
        QCOMPARE(generation->catalogSequence(), catalog + 1);
        QCOMPARE(generation->optionsSequence(), options + 1);
        QCOMPARE(generation->productContext(), std::optional<QString>("p2"));
    }

    void activeIntent()
    {
        WharfenGenerationIntent done = generationIntent(idA, "p1", QDateTime::fromSecsSinceEpoch(1));
        done.job = jobAt(idA, "completed");
        WharfenGenerationIntent discarded = generationIntent(idB, "p1", QDateTime::fromSecsSinceEpoch(2));
        // The status alone would leave this request active; discardedUnstarted is what takes it
        // out of the running.
        discarded.job = jobAt(idB, "creatingBatch");
        discarded.discardedUnstarted = true;
        WharfenGenerationIntent open = generationIntent(idC, "p1", QDateTime::fromSecsSinceEpoch(3));
        saveGenerationIntents({done, discarded, open}, m_alice, m_store);

        auto generation = controller();
        generation->loadIntentsIfNeeded(m_alice);
        // Of the three, done is completed with nothing left to sync and discarded is flagged, so
        // the choice falls through to open, which has no job yet.
        QCOMPARE(generation->activeIntent("p1").value().id, idC);
        // Product ids are matched by case: "P1" does not find the requests of "p1".
        QVERIFY(!generation->activeIntent("P1"));

        // A completed request whose codes still have to reach this device comes
        // first, being stored first.
        done.needsOfflineSync = true;
        generation->saveIntents({done, discarded, open}, m_alice);
        QCOMPARE(generation->activeIntent("p1").value().id, idA);
        done.needsOfflineSync = false;
        discarded.discardedUnstarted = false;
        generation->saveIntents({done, discarded, open}, m_alice);
        // With both flags off, done drops out again and idB counts as unfinished. It is stored
        // ahead of idC, so it is the one chosen.
        QCOMPARE(generation->activeIntent("p1").value().id, idB);
    }

    void pruningWhenTooLarge()
    {
        // Twelve requests of 128,000-byte bodies exceed the file's limit.
        QList<WharfenGenerationIntent> list;
        for (int i = 0; i < 12; ++i) {
            // Pads the index to eight decimal digits, so that i = 3 gives an id beginning
            // "00000003-".
            const QString id = QStringLiteral("%1-1B2C-4D5E-8F90-A1B2C3D4E5F6").arg(i, 8, 10, QLatin1Char('0'));
            // Times rise with the index, from 1000 to 1011 seconds, so list order is also age
            // order until the times are changed below.
            WharfenGenerationIntent intent = generationIntent(id, "p1", QDateTime::fromSecsSinceEpoch(1000 + i));
            intent.requestJSON = QByteArray(generation::requestBodyLimit, 'x');
            list.append(intent);
        }
        auto generation = controller();
        generation->loadIntentsIfNeeded(m_alice);
        const QString path = generationIntentsPath(m_alice, m_store);

        // Nothing is finished: the size error reaches the caller, no file.
        try {
            generation->saveIntents(list, m_alice);
            QFAIL("an open list was pruned");
        } catch (const PlatformError &error) {
            // The size failure arrives as a PlatformError, unlike the WharfenPromoAPIError raised
            // for an unreadable file.
            QVERIFY(generation::isTooLargeError(error));
        }
        QVERIFY(!QFile::exists(path));

        // Finished requests go, oldest first; open, pending, uncertain and
        // unsynced ones stay whatever their age.
        list[0].job = jobAt(list[0].id, "failed");
        // Requests 0, 1 and 2 are the oldest and each has a finished status, but each also carries
        // one reason to stay: an uncertain outcome, codes still to sync, or a pending action.
        // Pruning by age and status alone would remove request 0.
        list[0].outcomeUncertain = true;
        list[1].job = jobAt(list[1].id, "completed");
        list[1].needsOfflineSync = true;
        list[2].job = jobAt(list[2].id, "cancelled");
        list[2].action = "cancel";
        // Discarded requests may be pruned without a job, but at 1005 seconds this one is younger
        // than requests 3 and 7, so it stays.
        list[5].discardedUnstarted = true;
        list[7].job = jobAt(list[7].id, "completed");
        // Moves request 7 from 1007 back to 1003 seconds, level with request 3, so that the
        // earlier place in the list has to decide between them.
        list[7].createdAt = QDateTime::fromSecsSinceEpoch(1003);
        list[3].createdAt = QDateTime::fromSecsSinceEpoch(1003);
        list[3].job = jobAt(list[3].id, "completed");
        generation->saveIntents(list, m_alice);
        QList<WharfenGenerationIntent> expected = list;
        expected.removeAt(3); // the earliest of the prunable ones, first of two equal times
        // Only one request goes: pruning stops once the remaining eleven fit, though 5 and 7 could
        // go too. Memory and file must agree on the shortened list.
        QCOMPARE(generation->intents(), expected);
        QCOMPARE(loadGenerationIntents(m_alice, m_store), expected);
    }
};

QTEST_GUILESS_MAIN(TestGenerationState)
#include "tst_generationstate.moc"
