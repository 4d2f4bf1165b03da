/*
 * Follows the coordinator through sign-in, token refresh, change of account, sign-out and
 * foreground periods, with the fake service answering late or failing. The epoch ties the tests
 * together: it stays the same while the account does and changes on a reset or another account, so
 * work begun under an old epoch can be recognised and its result dropped. Preferences live in one
 * file per scope, which several tests write or read directly to compare disk with memory. Delayed
 * answers keep a request open while the test changes the session under it.
 */
#include "tests/coordinator/CoordinatorFixture.h"
#include "tests/support/AwaitTask.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::CoordinatorFixture;
using kippet::testsupport::FakeWharfenService;
using C = WharfenKippetCoordinator;

namespace {

const QString purchaseRoute = FakeWharfenService::promo(QStringLiteral("/{productId}/purchase-availability"));

FakeWharfenService::Response availability(const QString &productId, const QString &appleAppId,
                                          const QString &status)
{
    return FakeWharfenService::json(QJsonObject{
        {"productId", productId},
        {"purchaseAvailability", QJsonObject{{"status", status}, {"appleAppId", appleAppId}, {"stale", false}}}});
}

// A file that can't be opened reads as empty, the same as an empty one, so comparing two reads
// says something only if the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test has its own fixture and so its own temporary store and fake service; call counts start
// from zero.
class CoordinatorLifecycleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionOfSameAndOtherAccount();
    void unreadableFileBlocksEverything();
    void startupScanOncePerForegroundPeriod();
    void resultAfterResetChangesNothing();
    void writesOfEqualValuesAreSilent();
};

void CoordinatorLifecycleTest::sessionOfSameAndOtherAccount()
{
    CoordinatorFixture f;
    // Saved before the coordinator exists, so that the first updateSession has something to load
    // for this account.
    WharfenKippetPreferences saved;
    saved.desiredVisibility.insert(QStringLiteral("p1"), true);
    coordinator::saveKippetPreferences(saved, f.fake.session(), f.store);
    f.products = {CoordinatorFixture::app("p1", "One", QStringLiteral("111"))};
    auto &route = f.fake.on("GET", purchaseRoute);
    // The 300 ms delay keeps the purchase request open while the session is replaced twice below.
    route.answer(availability("p1", "111", "none").delayed(300));

    auto c = f.make();
    QCOMPARE(c->scope(), std::nullopt);
    c->updateSession(f.fake.session());
    QCOMPARE(c->state(), saved);
    QCOMPARE(c->scope(), scopeKey(f.fake.session(), f.store));
    c->setForeground(true);
    QVERIFY(c->hasPurchaseTask());
    QVERIFY(route.waitForCalls(1));

    // Same account, new access token: only the session is replaced.
    const QString epoch = c->epoch();
    // Created after the scan has started, so the count covers only what the token refresh causes.
    QSignalSpy stateChanges(c.get(), &C::stateChanged);
    auto refreshed = f.fake.session();
    refreshed.accessToken = QStringLiteral("tok-456");
    c->updateSession(refreshed);
    QCOMPARE(c->session()->accessToken, QStringLiteral("tok-456"));
    QCOMPARE(c->epoch(), epoch);
    QCOMPARE(stateChanges.count(), 0);
    QVERIFY(c->hasPurchaseTask());
    QVERIFY(c->purchaseProgress());

    // Another member: the task is cancelled, the state is the other scope's.
    auto other = f.fake.session();
    // The member id is part of the scope, so this counts as another account although the rest of
    // the session is the same. No file exists for that scope, hence the default state below.
    other.identity.memberID = QStringLiteral("mem_2");
    c->updateSession(other);
    QVERIFY(c->epoch() != epoch);
    QCOMPARE(c->state(), WharfenKippetPreferences());
    QCOMPARE(c->scope(), scopeKey(other, f.store));
    QVERIFY(!c->hasPurchaseTask());
    QCOMPARE(c->purchaseProgress(), std::nullopt);
    QVERIFY(c->foreground());
    // Must be longer than the 300 ms delay; with a shorter wait the list would be empty just
    // because the answer hadn't come yet.
    QTest::qWait(400); // the cancelled request ends; its answer is dropped
    QVERIFY(f.applied.isEmpty());

    // A sign-out keeps the foreground state and deletes no file.
    c->reset();
    QVERIFY(c->foreground());
    QCOMPARE(c->session(), std::nullopt);
    QCOMPARE(c->scope(), std::nullopt);
    // Signing in again as the first member reads its file back, which shows that neither the
    // switch nor the reset removed it.
    c->updateSession(f.fake.session());
    QCOMPARE(c->state().desiredVisibility, saved.desiredVisibility);
    QVERIFY(c->state().purchaseAttempts.contains(QStringLiteral("p1:111"))); // saved before the request
}

void CoordinatorLifecycleTest::unreadableFileBlocksEverything()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One", QStringLiteral("111"))};
    auto &route = f.fake.on("GET", purchaseRoute);
    route.byDefault(availability("p1", "111", "none"));
    // QFile creates the file but not its folder, and nothing has been saved yet that would have
    // made the store's root.
    QDir().mkpath(f.store.root);
    {
        // The block closes the file, which flushes the text to disk before it is read back and
        // before the coordinator loads it.
        QFile file(f.preferencesPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // JSON cut off after the key, so parsing fails. This must count as a storage error and not
        // as empty preferences, or the next save would replace what is there.
        file.write("{\"visibility\":");
    }
    const QByteArray before = readFile(f.preferencesPath());

    auto c = f.signedIn(true);
    QCOMPARE(c->storageError(), C::storageErrorMessage);
    QCOMPARE(c->state(), WharfenKippetPreferences());
    QVERIFY(!c->hasPurchaseTask());
    QVERIFY(!c->hasActivationTask());
    // A scan asked for directly, for one product, is refused like the automatic one.
    c->startPurchaseScan(true, QStringLiteral("p1"));
    QVERIFY(!c->hasPurchaseTask());
    QVERIFY(!await(c->setHidden(QStringLiteral("p1"), true)));

    WharfenKippetPreferences changed;
    changed.desiredVisibility.insert(QStringLiteral("p1"), true);
    // Caught by hand and not with QVERIFY_THROWS_EXCEPTION, because the error's code and message
    // are compared too.
    try {
        c->saveState(changed, f.fake.session());
        QFAIL("an unreadable file was overwritten");
    } catch (const WharfenPromoAPIError &e) {
        QCOMPARE(e, WharfenPromoAPIError(0, C::storageErrorMessage));
    }
    WharfenAppleBatchVerification batch;
    batch.batchId = QStringLiteral("123");
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError, c->recordActivationAttempt(batch, f.clock));
    // Byte for byte the same after the refused hide, save and attempt, and the service was never
    // asked.
    QCOMPARE(readFile(f.preferencesPath()), before);
    QCOMPARE(route.count(), 0);

    // Another account is not blocked by this one's file.
    auto other = f.fake.session();
    // Another workspace means another scope and another file, so the storage error goes away with
    // the switch.
    other.identity.workspaceID = QStringLiteral("ws_2");
    c->updateSession(other);
    QCOMPARE(c->storageError(), std::nullopt);
}

void CoordinatorLifecycleTest::startupScanOncePerForegroundPeriod()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One", QStringLiteral("111"))};
    auto &route = f.fake.on("GET", purchaseRoute);
    // A failed request still ends the task and counts as the scan of this period; the test needs
    // only the number of calls.
    route.byDefault(FakeWharfenService::failure(500));
    f.usable = false;
    auto c = f.signedIn();

    // Not usable yet: the foreground is only recorded.
    c->setForeground(true);
    QVERIFY(c->foreground());
    QVERIFY(!c->hasPurchaseTask());
    QVERIFY(!c->didScheduleStartupScan());

    f.usable = true;
    c->scheduleStartupWork();
    QVERIFY(c->hasPurchaseTask());
    QTRY_VERIFY(!c->hasPurchaseTask());
    QCOMPARE(route.count(), 1);

    // With the spacing over, the app itself could be asked again, so what stops a second scan is
    // that this foreground period already had one.
    f.advance(C::purchaseSpacingSeconds);
    c->setForeground(true);
    c->scheduleStartupWork();
    QVERIFY(!c->hasPurchaseTask());

    // A new foreground period starts the scan again.
    c->setForeground(false);
    // Leaving twice is harmless: the second call changes nothing, and the flag stays cleared for
    // the next period.
    c->setForeground(false);
    QVERIFY(!c->didScheduleStartupScan());
    c->setForeground(true);
    QVERIFY(c->hasPurchaseTask());
    QTRY_VERIFY(!c->hasPurchaseTask());
    // The clock was already moved on by the spacing above, so the new period's scan really sends a
    // second request.
    QCOMPARE(route.count(), 2);
}

void CoordinatorLifecycleTest::resultAfterResetChangesNothing()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One")};
    auto &route = f.fake.on("PUT", FakeWharfenService::promo(QStringLiteral("/{productId}/visibility")));
    // The answer repeats the request id of the call, so it matches the pending change and would be
    // accepted if the session hadn't been reset in the meantime.
    route.handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(QJsonObject{{"productId", "p1"},
                                                    {"hidden", true},
                                                    {"revision", 1},
                                                    {"requestId", call.json["requestId"].toString()}})
            .delayed(200);
    });
    auto c = f.signedIn();
    const QString oldEpoch = c->epoch();
    const auto session = f.fake.session();
    auto hiding = c->setHidden(QStringLiteral("p1"), true);
    // Waiting for the call makes sure that the request is out before the reset; the 200 ms delay
    // then leaves time to reset and sign in again before the answer.
    QVERIFY(route.waitForCalls(1));
    QVERIFY(c->isSyncingVisibility());
    const QByteArray saved = readFile(f.preferencesPath());

    c->reset();
    QVERIFY(!c->isCurrent(oldEpoch, session));
    QVERIFY(!c->isSyncingVisibility());
    c->updateSession(session);
    // The session is equal to the old one, but signing in after a reset made a new epoch.
    // Comparing sessions alone would let the late answer through.
    QVERIFY(!c->isCurrent(oldEpoch, session));
    QVERIFY(c->isCurrent(c->epoch(), session));
    // Waits for the old call to finish, so that the checks below run after the late answer. It
    // still gives true, as the change itself was kept.
    QVERIFY(await(std::move(hiding)));

    // The late answer wrote nothing: the change is still queued.
    QCOMPARE(readFile(f.preferencesPath()), saved);
    QCOMPARE(c->state().visibility.size(), 1);
    // An accepted answer would have moved the change from the queue to the acknowledged ones.
    QVERIFY(c->state().acknowledgedVisibility.isEmpty());
    QVERIFY(!c->isSyncingVisibility());
    QCOMPARE(c->visibilityError(), std::nullopt);
}

void CoordinatorLifecycleTest::writesOfEqualValuesAreSilent()
{
    CoordinatorFixture f;
    auto c = f.signedIn();
    QSignalSpy state(c.get(), &C::stateChanged);
    QSignalSpy foreground(c.get(), &C::foregroundChanged);
    QSignalSpy epoch(c.get(), &C::epochChanged);
    WharfenKippetPreferences changed;
    changed.purchaseAttempts.insert(QStringLiteral("p1:1"), f.clock);
    // The first save differs from the default state and is signalled; the second is equal to what
    // is there, so the count stays at one.
    c->saveState(changed, f.fake.session());
    c->saveState(changed, f.fake.session());
    QCOMPARE(state.count(), 1);
    QCOMPARE(coordinator::loadKippetPreferences(f.fake.session(), f.store), changed);
    c->setForeground(true);
    c->setForeground(true);
    QCOMPARE(foreground.count(), 1);
    // The same session again is not a new sign-in. A new epoch here would make the coordinator
    // drop the results of requests still open.
    c->updateSession(f.fake.session());
    QCOMPARE(epoch.count(), 0);
}

QTEST_GUILESS_MAIN(CoordinatorLifecycleTest)
#include "tst_coordinatorlifecycle.moc"
