// The live app list refresh against the fake Wharfen service: stale
// answers, what an answer changes, local knowledge kept over a refresh,
// rollback when saving fails, and no save when nothing changed.

#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/SyncFixture.h"

#include <QFile>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;
using kippet::testsupport::FakeWharfenService;

namespace {

// A signed-in controller whose live list holds app-1 (two offers) and a
// hand-out of app-1's first offer.
void signedIn(SyncFixture &f)
{
    // The offline file must be on disk before restoreAndSync runs, because the restore reads it.
    // Catalog version 2 matters: with another version the saved products would not be taken over.
    WharfenOfflineSnapshot snapshot;
    snapshot.catalogVersion = 2;
    snapshot.products = {liveApp(QStringLiteral("app-1"), 2)};
    snapshot.handoffs = {handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                 {QStringLiteral("c1")})};
    f.writeSnapshot(snapshot);
    f.signIn->stored = f.session();
    // The service answers with the same products as the file, so the first sync leaves the list as
    // restored. This uses up catalog call number 1, which is why tests that start from here wait
    // for call 2 before they go on.
    f.catalog().answer(FakeWharfenService::json(catalogAnswer(snapshot.products)));
    await(f.controller->restoreAndSync());
    QVERIFY(f.controller->isReady());
}

// The ids keep the order of the controller's list, so a comparison with this result checks the
// order of the apps as well as their presence.
QStringList productIDs(const WharfenSyncController &c)
{
    QStringList ids;
    for (const auto &p : c.products())
        ids.append(p.id);
    return ids;
}

// Session and generation are read at the moment of the call. A QCoro task starts running at once,
// so the request is already under way when the caller gets the task back, and two refreshes can
// overlap without being awaited.
QCoro::Task<void> refresh(SyncFixture &f)
{
    return f.controller->refreshCatalog(f.session(), f.controller->generation());
}

// The last value is the App Store id the check belongs to. It equals the appStoreId that the test
// gives its app, so the check counts as one for that app until the app's id changes.
WharfenPurchaseAvailability availability(const QString &status, const QString &checkedAt)
{
    return {status, checkedAt, QStringLiteral("123")};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot ending in
// _data first to fill the rows of its namesake. Each test builds its own SyncFixture, so no
// controller, clock or file is carried from one test or row to the next.
class SyncLiveListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStaleAnswerIsDroppedAfterANewerOne();
    void aFailedNewerReadStillDropsTheOlder();
    void unavailableList_data();
    void unavailableList();
    void answerIsFolded_data();
    void answerIsFolded();
    void localChangesAreKeptOverARefresh();
    void handoffsAreRelabelledAndPreparedEntriesPruned();
    void aFailedSaveRollsBack();
    void theSameListIsNotSavedAgain();
    void refreshIfIdle();
};

// Two refreshes overlap and their answers arrive in reverse order. The one started last decides
// the list; the older one must end quietly and touch neither the list in memory nor the saved
// file.
void SyncLiveListTest::aStaleAnswerIsDroppedAfterANewerOne()
{
    SyncFixture f;
    signedIn(f);
    f.catalog()
        .answer(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("old"))})).delayed(300))
        .answer(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("new"))})));
    auto first = refresh(f);
    // The fake hands out its answers in the order in which requests arrive. Waiting for call 2
    // makes sure that the first refresh has taken the delayed answer before the second one asks;
    // otherwise the two answers could change places.
    QVERIFY(f.catalog().waitForCalls(2));
    auto second = refresh(f);
    await(std::move(second));
    QCOMPARE(productIDs(*f.controller), QStringList{QStringLiteral("new")});
    await(std::move(first)); // arrives last, without an error
    QCOMPARE(productIDs(*f.controller), QStringList{QStringLiteral("new")});
    // The file is checked after the late answer has come in, so a stale list that was saved but
    // not shown would be noticed too.
    QCOMPARE(f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"))->products.first().id, QStringLiteral("new"));
}

// A refresh makes older ones stale by being started, not by succeeding. Here the newer read fails
// with a 500, and the older answer, good in itself, is still dropped, so the list stays at app-1
// from the sign-in.
void SyncLiveListTest::aFailedNewerReadStillDropsTheOlder()
{
    SyncFixture f;
    signedIn(f);
    f.catalog()
        .answer(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("old"))})).delayed(300))
        .answer(FakeWharfenService::failure(500, {}, QStringLiteral("Down.")));
    auto first = refresh(f);
    QVERIFY(f.catalog().waitForCalls(2));
    QCOMPARE(awaitError<WharfenPromoAPIError>(refresh(f)).message, QStringLiteral("Down."));
    await(std::move(first));
    QCOMPARE(productIDs(*f.controller), QStringList{QStringLiteral("app-1")});
}

// Version 2 is the one the other tests use for a good answer. These rows try no version and the
// neighbours on both sides, 1 and 3, so neither a missing nor a higher number may pass as good.
void SyncLiveListTest::unavailableList_data()
{
    QTest::addColumn<std::optional<qint64>>("version");
    QTest::newRow("absent") << std::optional<qint64>();
    QTest::newRow("1") << std::optional<qint64>(1);
    QTest::newRow("3") << std::optional<qint64>(3);
}

void SyncLiveListTest::unavailableList()
{
    QFETCH(std::optional<qint64>, version);
    SyncFixture f;
    signedIn(f);
    // The answer also carries a policy and a bank sync version of 2. Both would be taken from a
    // good answer, so their absence below shows that a refused answer is not folded in part.
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({}, policy(), version, 2)));
    const auto error = awaitError<WharfenPromoAPIError>(refresh(f));
    // The service did answer, and with JSON, so the error is raised on this side. Status 0 marks
    // it as one without an HTTP status.
    QCOMPARE(error.status, 0);
    QCOMPARE(error.message, QStringLiteral("Wharfen\u2019s live app list is unavailable. Try syncing again."));
    QCOMPARE(productIDs(*f.controller), QStringList{QStringLiteral("app-1")});
    QCOMPARE(f.controller->policy(), std::nullopt);
    QCOMPARE(f.controller->bankSyncVersion(), std::nullopt);
    QCOMPARE(f.controller->lastSyncedAt(), f.clock->now()); // from the first sync only
}

// Each row gives one answer and what must be left of it. The list in mixed has two live apps among
// one without a type, one without a status and one paused; those three are filtered out.
void SyncLiveListTest::answerIsFolded_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<std::optional<qint64>>("bankSyncVersion");
    QTest::addColumn<bool>("hasPolicy");
    using V = std::optional<qint64>;
    WharfenPromoProduct untyped = liveApp(QStringLiteral("untyped"));
    untyped.type.reset();
    WharfenPromoProduct unstated = liveApp(QStringLiteral("unstated"));
    unstated.status.reset();
    const QList<WharfenPromoProduct> mixed{liveApp(QStringLiteral("b")), untyped,
                                           liveApp(QStringLiteral("paused"), 1, QStringLiteral("paused")), unstated,
                                           liveApp(QStringLiteral("a"))};
    // The answer has b before a, and the result must too: filtering keeps the service's order and
    // does not sort.
    const QStringList live{QStringLiteral("b"), QStringLiteral("a")};
    // The last three arguments are the catalog version, the bank sync version and the bank
    // snapshot version. With sync 1 and snapshot 2 the result is 2. The policy of 100 and 100,000
    // sits exactly on the upper limits and is kept.
    QTest::newRow("snapshot 2 wins") << catalogAnswer(mixed, policy(100, 100000), 2, 1, 2) << live << V(2) << true;
    // A bank snapshot version of 1 does not count, and with no sync version to fall back on the
    // result is empty. The next row gives sync 1 without a snapshot, and that 1 is taken.
    QTest::newRow("snapshot 1, no sync") << catalogAnswer(mixed, policy(), 2, {}, 1) << live << V() << true;
    QTest::newRow("sync 1") << catalogAnswer(mixed, policy(), 2, 1) << live << V(1) << true;
    // From here on a policy value lies just outside its range or has another schema. The policy
    // alone is dropped: the apps of the same answer are still taken and the refresh does not fail.
    QTest::newRow("policy 101") << catalogAnswer(mixed, policy(101), 2) << live << V() << false;
    QTest::newRow("policy -1") << catalogAnswer(mixed, policy(-1), 2) << live << V() << false;
    QTest::newRow("policy 100,001") << catalogAnswer(mixed, policy(5, 100001), 2) << live << V() << false;
    QTest::newRow("policy schema 2") << catalogAnswer(mixed, policy(5, 100, 2), 2) << live << V() << false;
    // An answer of version 2 without a live app is a valid, empty list. It replaces app-1, unlike
    // an answer with a wrong version, which raises an error and keeps the old list.
    QTest::newRow("no live app") << catalogAnswer({untyped, unstated}, std::nullopt, 2) << QStringList() << V()
                                 << false;
}

void SyncLiveListTest::answerIsFolded()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QStringList, products);
    QFETCH(std::optional<qint64>, bankSyncVersion);
    QFETCH(bool, hasPolicy);
    SyncFixture f;
    signedIn(f);
    // The clock moves on after the sign-in, so lastSyncedAt can match it below only if this
    // refresh has set it.
    f.clock->advance(std::chrono::minutes(5));
    f.catalog().answer(FakeWharfenService::json(answer));
    await(refresh(f));
    WharfenSyncController &c = *f.controller;
    QCOMPARE(productIDs(c), products);
    QCOMPARE(c.bankSyncVersion(), bankSyncVersion);
    QCOMPARE(c.policy().has_value(), hasPolicy);
    QVERIFY(c.hasLoadedCatalog());
    QCOMPARE(c.lastSyncedAt(), f.clock->now());
    // The file is loaded anew to show that the filtered list was saved, not the answer as it came.
    const auto saved = f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"));
    QCOMPARE(saved->products, c.products());
    QCOMPARE(saved->bankSnapshotVersion, bankSyncVersion);
    // The count covers both the sync at sign-in and this refresh.
    QCOMPARE(f.companions->log->startupWork, 2);
}

// A refresh takes time, and the user or another task may change an app while it is under way. The
// merge must tell apart what this device changed since the request began from what merely differs
// from the answer.
void SyncLiveListTest::localChangesAreKeptOverARefresh()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    WharfenPromoProduct app = liveApp(QStringLiteral("app-1"), 2);
    app.appStoreId = QStringLiteral("123");
    app.purchaseAvailability = availability(QStringLiteral("unknown"), QStringLiteral("2026-03-01T08:00:00Z"));
    f.signIn->stored = f.session();
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({app})));
    await(c.restoreAndSync());

    // The service still sends the old state; meanwhile this device checks
    // the app's purchases and verifies offer-1 with Apple.
    WharfenPromoProduct answer = app;
    answer.offers[0].appleVerification = WharfenAppleOfferVerification{};
    answer.offers[0].appleVerification->status = QStringLiteral("pending");
    answer.offers[1].appleVerification = answer.offers[0].appleVerification;
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({answer})).delayed(200));
    auto reading = refresh(f);
    // The request has to be on its way before the local changes are made. Made earlier, they would
    // belong to the state the refresh started from and would not count as changes during it.
    QVERIFY(f.catalog().waitForCalls(2));
    // The time is the same as in the state the service still sends. So a later checkedAt cannot be
    // the reason why the local check wins; the change during the request is.
    const auto checked = availability(QStringLiteral("hasPurchases"), QStringLiteral("2026-03-01T08:00:00Z"));
    c.applyPurchaseAvailability(QStringLiteral("app-1"), QStringLiteral("123"), checked);
    PromoProducts local = c.products();
    local[0].offers[0].appleVerification = WharfenAppleOfferVerification{};
    local[0].offers[0].appleVerification->status = QStringLiteral("verified");
    c.setProducts(local);
    MetadataRevisions revisions = c.metadataRevisions();
    // The revision for offer-1 marks its verification as changed on this device. Offer-2 gets no
    // such entry, so it takes the pending status from the answer while offer-1 stays verified.
    revisions[QStringLiteral("apple:app-1:offer-1")] = 1;
    c.setMetadataRevisions(revisions);
    await(std::move(reading));

    const WharfenPromoProduct &merged = c.products().first();
    QCOMPARE(merged.purchaseAvailability, std::optional(checked)); // the local check goes first
    QCOMPARE(merged.offers[0].appleVerification->status, QStringLiteral("verified"));
    QCOMPARE(merged.offers[1].appleVerification->status, QStringLiteral("pending")); // unchanged here

    // Without a local change the answer goes first; a changed App Store id
    // takes the answer as it is.
    WharfenPromoProduct later = answer;
    later.purchaseAvailability = availability(QStringLiteral("none"), QStringLiteral("2026-03-01T09:00:00Z"));
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({later})));
    await(refresh(f));
    QCOMPARE(c.products().first().purchaseAvailability->status, QStringLiteral("none"));
    // The availability known here was checked for id 123. Under id 456 it says nothing about the
    // app, so the empty value of the answer must win and the old one must not be carried over.
    later.appStoreId = QStringLiteral("456");
    later.purchaseAvailability.reset();
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({later})));
    await(refresh(f));
    QCOMPARE(c.products().first().purchaseAvailability, std::nullopt);
}

// The refresh also brings the records that hang on the list into line: hand-outs take their labels
// from the live list or, for an app that has gone, from the list before it, and prepared code ids
// are pruned to what can still be used.
void SyncLiveListTest::handoffsAreRelabelledAndPreparedEntriesPruned()
{
    SyncFixture f;
    signedIn(f);
    WharfenSyncController &c = *f.controller;
    WharfenHandoff gone = handoff(QStringLiteral("h2"), QStringLiteral("gone"), QStringLiteral("offer-1"), {"c2"});
    WharfenHandoff named = gone;
    named.id = QStringLiteral("h3");
    named.productName = QStringLiteral("Kept name");
    c.setHandoffs(c.handoffs() + Handoffs{gone, named});
    PromoProducts products = c.products();
    // The app has to be in the list before the refresh and missing from the answer. The old list
    // is then the last place where its name can be found, and h2 gets the label from there.
    products.append(liveApp(QStringLiteral("gone")));
    c.setProducts(products);
    WharfenPendingDeletion wholeOffer{QStringLiteral("d1"), QStringLiteral("app-1"), QStringLiteral("offer-2")};
    // This deletion takes away the whole of offer-2, so its prepared pool is dropped although the
    // answer still lists the offer. The deletion d2 concerns codes of offer-1 and leaves that pool
    // alone.
    wholeOffer.deleteOffer = true;
    WharfenPendingDeletion someCodes{QStringLiteral("d2"), QStringLiteral("app-1"), QStringLiteral("offer-1")};
    c.setPendingDeletions({wholeOffer, someCodes});
    // Of these six entries two survive. The entry h1 belongs to a hand-out of a live app, and
    // pool:app-1:offer-1 to a live offer. h2 and pool:gone:offer-1 go with their app,
    // pool:app-1:offer-2 with the pending deletion, and elsewhere matches neither a hand-out nor a
    // pool.
    c.setPreparedIDs({{QStringLiteral("h1"), {"c1"}},
                      {QStringLiteral("h2"), {"c2"}},
                      {QStringLiteral("pool:app-1:offer-1"), {"c1"}},
                      {QStringLiteral("pool:app-1:offer-2"), {"c9"}},
                      {QStringLiteral("pool:gone:offer-1"), {"c2"}},
                      {QStringLiteral("elsewhere"), {"c3"}}});

    WharfenPromoProduct renamed = liveApp(QStringLiteral("app-1"), 2);
    renamed.name = QStringLiteral("Renamed");
    renamed.offers[0].details = WharfenPromoDetails{};
    renamed.offers[0].details->referenceName = QStringLiteral("Live details");
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({renamed})));
    await(refresh(f));

    QCOMPARE(c.handoffs()[0].productName, std::optional(QStringLiteral("Renamed")));
    QCOMPARE(c.handoffs()[0].offerName, std::optional(QStringLiteral("Offer 1")));
    QCOMPARE(c.handoffs()[0].details->referenceName, std::optional(QStringLiteral("Live details")));
    QCOMPARE(c.handoffs()[1].productName, std::optional(QStringLiteral("App gone"))); // from the previous list
    QCOMPARE(c.handoffs()[1].offerName, std::optional(QStringLiteral("Offer 1")));
    QCOMPARE(c.handoffs()[2].productName, std::optional(QStringLiteral("Kept name")));
    QCOMPARE(c.preparedIDs().keys(), (QList<QString>{QStringLiteral("h1"), QStringLiteral("pool:app-1:offer-1")}));
}

void SyncLiveListTest::aFailedSaveRollsBack()
{
    SyncFixture f;
    signedIn(f);
    WharfenSyncController &c = *f.controller;
    // A prepared entry is set so that the rollback has something to bring back here; an empty map
    // would look the same before and after.
    c.setPreparedIDs({{QStringLiteral("h1"), {"c1"}}});
    const auto before = c.makeOfflineSnapshot();
    const auto syncedAt = c.lastSyncedAt();
    // With this message set, saving is refused, which makes the refresh fail after the answer has
    // been received and read.
    c.setOfflineStorageError(WharfenSyncController::unreadableSnapshotMessage);
    f.clock->advance(std::chrono::minutes(1));
    // The very same list too: no answer takes effect while the file is blocked.
    for (const auto &answer : {catalogAnswer({liveApp(QStringLiteral("other"))}, policy(), 2, 2),
                               catalogAnswer(before.products)}) {
        // The first round would change the apps, the policy and the bank sync version, the second
        // round nothing. Both must end with the storage message and with the state from before,
        // lastSyncedAt included, though the clock has moved on.
        f.catalog().answer(FakeWharfenService::json(answer));
        QCOMPARE(awaitError<WharfenPromoAPIError>(refresh(f)).message, WharfenSyncController::unreadableSnapshotMessage);
        QCOMPARE(c.products(), before.products);
        QCOMPARE(c.handoffs(), before.handoffs);
        QCOMPARE(c.policy(), before.policy);
        QCOMPARE(c.bankSyncVersion(), before.bankSnapshotVersion);
        QCOMPARE(c.preparedIDs(), before.prepared);
        QVERIFY(c.hasLoadedCatalog());
        QCOMPARE(c.lastSyncedAt(), syncedAt);
    }
}

void SyncLiveListTest::theSameListIsNotSavedAgain()
{
    SyncFixture f;
    signedIn(f);
    QVERIFY(QFile::exists(f.snapshotPath()));
    // The missing file serves as the probe: a refresh that saved would create it again. The check
    // before it makes sure that there was a file to remove.
    QVERIFY(QFile::remove(f.snapshotPath()));
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 2)})));
    f.clock->advance(std::chrono::minutes(1));
    await(refresh(f));
    QVERIFY(!QFile::exists(f.snapshotPath()));
    // The time of the sync moves on in memory even when the list is the same and nothing is
    // written.
    QCOMPARE(f.controller->lastSyncedAt(), f.clock->now());
    // A third offer makes the list differ, and the file comes back. This shows that the earlier
    // absence was due to the equal list and not to saving being blocked.
    f.catalog().answer(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 3)})));
    await(refresh(f));
    QVERIFY(QFile::exists(f.snapshotPath()));
}

// The result tells whether a live list is there: false when signed out or when the read fails,
// true without a request when the sync has already been done.
void SyncLiveListTest::refreshIfIdle()
{
    SyncFixture f;
    QVERIFY(!await(f.controller->refreshCatalogIfIdle())); // signed out
    signedIn(f);
    QVERIFY(await(f.controller->refreshCatalogIfIdle())); // already synced: no request
    QCOMPARE(f.catalog().count(), 1);

    SyncFixture failing;
    WharfenOfflineSnapshot snapshot;
    snapshot.catalogVersion = 2;
    failing.writeSnapshot(snapshot);
    failing.signIn->stored = failing.session();
    // The first failure is for restoreAndSync, the second for the idle refresh. The list restored
    // from the file does not count as synced, so the idle refresh does send its own request, and
    // the count ends at 2.
    failing.catalog().answer(FakeWharfenService::failure(500)).answer(FakeWharfenService::failure(500));
    await(failing.controller->restoreAndSync());
    // The failed restore has left its error behind. It is cleared so that the check below sees
    // whether the idle refresh reports one of its own, which it must not do.
    failing.controller->setErrorMessage(std::nullopt);
    QVERIFY(!await(failing.controller->refreshCatalogIfIdle()));
    QCOMPARE(failing.controller->errorMessage(), std::nullopt);
    QCOMPARE(failing.catalog().count(), 2);
}

QTEST_MAIN(SyncLiveListTest)
#include "tst_synclivelist.moc"
