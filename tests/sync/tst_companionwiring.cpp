/*
 * Tests two of the callbacks the sync controller hands to its companion objects: the re-check of
 * one offer-code batch, and the catalog refresh that finishes an offline sync. Both tests call an
 * accessor on the controller first and only then copy the callbacks out of the companions' log.
 * They then await a callback against the fake service and compare the result with the requests
 * sent and the state the controller shows.
 */
#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString savedCodesPath = FakeWharfenService::promo(QStringLiteral("/handoffs"));

// The short name of the route a request took.
QString routeName(const FakeWharfenService::Call &call)
{
    // Routes are matched by their ending because a recorded route also carries the HTTP method in
    // front of the path.
    if (call.route.endsWith(catalogPath))
        return QStringLiteral("list");
    if (call.route.endsWith(savedCodesPath))
        return QStringLiteral("saved codes");
    if (call.route.endsWith(reservePath))
        return QStringLiteral("reserve");
    // An unexpected request keeps its full route, so a failing comparison of request lists shows
    // what was sent.
    return call.route;
}

} // namespace

class CompanionWiringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recheckVerifiesOneBatchQuietly();
    void finishOfflineSync_data();
    void finishOfflineSync();
};

// Runs the re-check twice, first with a good answer for batch 2222, then with a failure for batch
// 1111. Both return 1, because the result counts requests made, not batches verified.
void CompanionWiringTest::recheckVerifiesOneBatchQuietly()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222")});
    c.kippetPreferences();
    const CoordinatorDependencies coordinator = *f.companions->log->coordinator;
    auto &route = f.fake.on("POST", appleVerificationPath);
    // The answer starts as a copy of what is shown and changes only the second batch. Comparing
    // the whole verification later therefore also proves that the first batch was left as it was.
    WharfenAppleOfferVerification answer = shownVerification(c);
    answer.batches[1].status = "active";
    answer.batches[1].checkedAt = "2026-12-17T08:30:00Z";
    route.answer(FakeWharfenService::json(QJsonObject{{"appleVerification", asJson(answer)}}))
        .answer(FakeWharfenService::failure(500, "failed", "Apple is unavailable."));
    // This time differs from the checkedAt of the answer, 08:30, so the logged attempt shows that
    // the caller's time is recorded and not the service's.
    const QDateTime at(QDate(2026, 12, 17), QTime(8, 45), Qt::UTC);

    QCOMPARE(await(coordinator.recheckBatch("app-1", "o1", "2222", at)), 1);
    QCOMPARE(route.calls().first().json["batchId"].toString(), "2222");
    QCOMPARE(c.products().first().offers.first().appleVerification, std::optional(answer));
    QCOMPARE(f.companions->log->activationAttempts, (QList<std::pair<QString, QDateTime>>{{"2222", at}}));

    // A failing re-check counts its request and shows nothing.
    QCOMPARE(await(coordinator.recheckBatch("app-1", "o1", "1111", at)), 1);
    QCOMPARE(route.count(), 2);
    QCOMPARE(c.errorMessage(), std::nullopt);
}

// Each row names a situation, how the refresh ends and the exact requests in order. An empty list
// means the refresh stopped before it asked the service for anything.
void CompanionWiringTest::finishOfflineSync_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("outcome"); // "ok", "cancelled" or the failure's message
    QTest::addColumn<QStringList>("requests");

    // The live list was read and nothing followed: no reservation and no second read of the list.
    const QStringList once{"list"};
    QTest::newRow("signed out") << "signed out" << "cancelled" << QStringList();
    QTest::newRow("live list not loaded") << "not loaded" << "cancelled" << QStringList();
    QTest::newRow("offline storage broken") << "storage" << "cancelled" << QStringList();
    QTest::newRow("another operation runs") << "busy" << WharfenSyncController::offlineSyncBusyMessage
                                            << QStringList();
    QTest::newRow("new offer not listed yet") << "unlisted" << WharfenSyncController::newOfferNotListedMessage
                                              << once;
    QTest::newRow("custom code") << "custom" << "ok" << once;
    QTest::newRow("expired offer") << "expired" << "ok" << once;
    QTest::newRow("no offline codes per device") << "no offline codes" << "ok" << once;
    // The saved codes are read between the list and the reservation. The list is read once more
    // after the reservation, as in the plain row below.
    QTest::newRow("saved codes first") << "bank sync" << "ok"
                                       << QStringList{"list", "saved codes", "reserve", "list"};
    QTest::newRow("reserves at once") << "plain" << "ok" << QStringList{"list", "reserve", "list"};
    QTest::newRow("reservation refused") << "refused" << "Not now." << QStringList{"list", "reserve"};
    QTest::newRow("sign-out during the reload") << "sign-out" << "cancelled" << once;
}

void CompanionWiringTest::finishOfflineSync()
{
    QFETCH(QString, situation);
    QFETCH(QString, outcome);
    QFETCH(QStringList, requests);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // Every row starts as ready to sync. The blocking situations are set further down, after the
    // callback was copied, so the callback has to look at the controller's state when it runs.
    c.setHasLoadedCatalog(true);
    c.codeGeneration();
    const CodeGenerationDependencies generation = *f.companions->log->codeGeneration;

    WharfenPromoPool o = offer("o1");
    if (situation == "custom" || situation == "expired") {
        o.details = WharfenPromoDetails{};
        if (situation == "custom")
            o.details->codeKind = "custom";
        else
            o.details->expiresOn = "2026-12-01";
    }
    const QList<WharfenPromoProduct> listed{app("app-1", situation == "unlisted" ? QList<WharfenPromoPool>{} : QList{o})};
    // The plain row's 5 comes back as the reservation's targetCount at the end of this test. With
    // 0 there is nothing to reserve, and the row ends after one list request.
    const auto policy = synctest::policy(situation == "no offline codes" ? 0 : 5);
    f.fake.on("GET", catalogPath).handle([&](const FakeWharfenService::Call &) {
        // Signing out inside the handler puts the sign-out between the request and its answer. The
        // refresh must then end as cancelled and reserve nothing.
        if (situation == "sign-out")
            c.signOut();
        return FakeWharfenService::json(synctest::catalogAnswer(
            listed, policy, 2, situation == "bank sync" ? std::optional<qint64>(1) : std::nullopt));
    });
    f.fake.on("GET", savedCodesPath)
        .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    f.fake.on("POST", reservePath).handle([&](const FakeWharfenService::Call &) {
        if (situation == "refused")
            return FakeWharfenService::failure(400, "refused", "Not now.");
        return FakeWharfenService::json(QJsonObject{{"handoff", asJson(handoff("h1", "app-1", "o1", {"c1", "c2"}))}});
    });

    if (situation == "signed out")
        c.setSession(std::nullopt);
    else if (situation == "not loaded")
        c.setHasLoadedCatalog(false);
    else if (situation == "storage")
        c.setOfflineStorageError(QStringLiteral("broken"));
    else if (situation == "busy")
        c.setIsWorking(true);

    // Stays "ok" unless the refresh throws. A cancellation is kept apart from a service failure,
    // whose message is what the row compares.
    QString result = "ok";
    try {
        await(generation.refreshCatalog("app-1", "o1"));
    } catch (const CancelledError &) {
        result = "cancelled";
    } catch (const WharfenPromoAPIError &e) {
        result = e.message;
    }

    QCOMPARE(result, outcome);
    QStringList sent;
    for (const auto &call : f.fake.calls())
        sent.append(routeName(call));
    // Compares order as well as number, so a reservation sent before the saved codes were read
    // would fail here.
    QCOMPARE(sent, requests);
    // The flag is left to whoever set it; otherwise it is cleared at the end.
    QCOMPARE(c.isWorking(), situation == "busy");
    // The refused row is checked here too, since its request was sent before the service turned it
    // down.
    if (requests.contains("reserve")) {
        const auto reservation = f.fake.calls("POST", reservePath).first().json;
        QCOMPARE(reservation["offerId"].toString(), "o1");
        QCOMPARE(reservation["targetCount"].toInt(), 5);
    }
}

QTEST_GUILESS_MAIN(CompanionWiringTest)
#include "tst_companionwiring.moc"
