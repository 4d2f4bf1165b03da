/*
 * Drives the sync controller's reservations against a fake service and checks what is sent, what
 * stays in memory and what is in the saved file. Each test puts the controller into a state
 * through its setters, scripts the reservation route, runs one operation and then reads the
 * recorded requests. The tests share one rule: a reservation is recorded under "app:offer" and
 * saved before it is sent, and it stays until the service grants or refuses it, so a later call
 * replays it. Around that rule they cover single reservations, the refill pass over many offers,
 * the stock counts the pass relies on, and the top-up before codes are prepared.
 */
#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {


// The number is the stock the refill pass aims for in each offer: with 2, an offer holding two
// codes is left alone.
WharfenPromoPolicy policyOf(qint64 offlineCodes)
{
    return synctest::policy(offlineCodes);
}

// Answers a reservation with a new hand-out of `codes` codes of the offer.
FakeWharfenService::Response grant(const FakeWharfenService::Call &call, int codes)
{
    const QString offerID = call.json["offerId"].toString();
    QStringList ids;
    // The number granted is the test's choice and ignores what the request asked for, so a test
    // can grant too few. The ids contain part of the request id, which keeps two grants for one
    // offer apart.
    for (int i = 0; i < codes; ++i)
        ids.append(offerID + QStringLiteral("-") + call.json["requestId"].toString().left(8) + QString::number(i));
    return FakeWharfenService::json(QJsonObject{
        {"handoff", asJson(handoff(QStringLiteral("r-") + call.json["requestId"].toString(), call.params["productId"],
                                   offerID, ids))}});
}

// One entry for each request in the order of arrival, so an offer shows up again when the client
// resends.
QStringList offersAsked(const QList<FakeWharfenService::Call> &calls)
{
    QStringList result;
    for (const auto &call : calls)
        result.append(call.json["offerId"].toString());
    return result;
}

// An app with offers "o0" .. "o<n-1>", each with codes to hand out.
WharfenPromoProduct appWithOffers(int count)
{
    QList<WharfenPromoPool> offers;
    for (int i = 0; i < count; ++i)
        offers.append(offer(QStringLiteral("o%1").arg(i)));
    return app("app-1", offers);
}

void answerCatalog(CycleFixture &f)
{
    // Answers with the controller's own products and policy at that moment, so the catalog load
    // within a pass leaves the test's set-up as it was.
    f.fake.on("GET", FakeWharfenService::promo("")).handle([&f](const FakeWharfenService::Call &) {
        return FakeWharfenService::json(synctest::catalogAnswer(f.controller->products(), f.controller->policy()));
    });
}

} // namespace

class ReservationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reservationLifeCycle_data();
    void reservationLifeCycle();
    void refusalAfterTheSessionChangedKeepsTheReservation();
    void replayWithoutTargetSendsCount();
    void unsavedReservationIsNotSent();
    void refillWindow_data();
    void refillWindow();
    void refillCandidates();
    void noTarget_data();
    void noTarget();
    void failingReservationEndsThePass();
    void reloadsEachAppOnce();
    void needsTopUpForAnAppThatLeft();
    void unlistedReservationIsReplayed_data();
    void unlistedReservationIsReplayed();
    void stockQueries();
    void ensureUnpreparedStock();
    void ensureUnpreparedStockRefusesWhileDeletionWaits();
};

void ReservationsTest::reservationLifeCycle_data()
{
    QTest::addColumn<int>("status"); // 0: the connection drops
    QTest::addColumn<bool>("withHandoff");
    QTest::addColumn<bool>("kept");  // the record and its request id stay
    QTest::newRow("answered with a hand-out") << 200 << true << false;
    QTest::newRow("answered without one") << 200 << false << false;
    // A 409 or a 400 is the service's final word, so the record goes and the next reservation gets
    // a new id. A 408, a 503 or a dropped connection leaves the outcome open, so the record must
    // stay.
    QTest::newRow("409 forgets it") << 409 << false << false;
    QTest::newRow("400 forgets it") << 400 << false << false;
    QTest::newRow("408 keeps it") << 408 << false << true;
    QTest::newRow("503 keeps it") << 503 << false << true;
    QTest::newRow("lost answer keeps it") << 0 << false << true;
}

void ReservationsTest::reservationLifeCycle()
{
    QFETCH(int, status);
    QFETCH(bool, withHandoff);
    QFETCH(bool, kept);

    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // One hand-out is there from the start, so the count must reach 2 after a grant and stay at 1
    // otherwise.
    c.setHandoffs({handoff("h0", "app-1", "o0", {"x"})});
    QStringList savedIDsWhenSent;
    auto &route = f.fake.on("POST", reservePath);
    route.handle([&](const FakeWharfenService::Call &call) {
        // Saved before it is sent: the snapshot already holds the record.
        const auto saved = f.saved();
        // Read inside the handler, because only then does it show what was in the file when the
        // request arrived.
        savedIDsWhenSent.append(saved ? saved->reservations.value("app-1:o0").requestID : QString());
        if (status == 0)
            return FakeWharfenService::Response::dropped();
        if (status != 200)
            return FakeWharfenService::failure(status, "refused");
        return withHandoff ? grant(call, 3) : FakeWharfenService::json(QJsonObject{});
    });

    std::optional<WharfenHandoff> reserved;
    const bool failed = [&] {
        try {
            reserved = await(c.reserveCodes("app-1", "o0", 5, f.session(), f.generation()));
            return false;
        } catch (...) {
            return true;
        }
    }();
    // A dropped connection has status 0 here, so it counts among the failures too.
    QCOMPARE(failed, status != 200);
    const QJsonObject body = route.calls().first().json;
    const QString requestID = body["requestId"].toString();
    QVERIFY(uuid::isUuidText(requestID));
    QCOMPARE(requestID, requestID.toUpper());
    QCOMPARE(body["offerId"].toString(), QStringLiteral("o0"));
    QCOMPARE(body["deviceId"].toString(), f.store.deviceID);
    QCOMPARE(body["targetCount"].toInteger(), 5);
    // A new reservation states the stock to reach and not a number to add; "count" belongs to
    // records saved without a target.
    QVERIFY(!body.contains("count"));
    for (const auto &call : route.calls()) // the client's own resends carry the same id
        QCOMPARE(call.json["requestId"].toString(), requestID);
    QCOMPARE(savedIDsWhenSent.first(), requestID);

    // Memory and file must agree, or a restart would bring back a settled reservation or lose an
    // open one.
    QCOMPARE(c.pendingReservations().contains("app-1:o0"), kept);
    QCOMPARE(f.saved()->reservations.contains("app-1:o0"), kept);
    QCOMPARE(reserved.has_value(), withHandoff);
    QCOMPARE(c.handoffs().size(), withHandoff ? 2 : 1);
    if (withHandoff)
        QCOMPARE(c.handoffs().last(), *reserved);

    // The next reservation of the offer replays the same id, or starts anew.
    route.reset().byDefault(FakeWharfenService::json(QJsonObject{}));
    // Asks for 9 this time. A kept record goes out again with its own id and its target of 5,
    // while a forgotten one makes way for a new id and 9.
    await(c.reserveCodes("app-1", "o0", 9, f.session(), f.generation()));
    const QJsonObject next = route.calls().last().json;
    QCOMPARE(next["requestId"].toString() == requestID, kept);
    QCOMPARE(next["targetCount"].toInteger(), kept ? 5 : 9);
}

// A refusal that comes back after a sign-out or a switch of account speaks
// for the earlier session: the saved record and its request id stay.
void ReservationsTest::refusalAfterTheSessionChangedKeepsTheReservation()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // The generation at the start is kept, since the handler below replaces it while the request
    // is still out.
    const QUuid started = f.generation();
    f.fake.on("POST", reservePath).handle([&](const FakeWharfenService::Call &) {
        // By the time the refusal arrives, the session that asked is no longer the current one.
        // The same 409 would otherwise remove the record.
        c.setGeneration(QUuid::createUuid());
        return FakeWharfenService::failure(409, "refused");
    });
    QCOMPARE(outcomeOf([&] { await(c.reserveCodes("app-1", "o0", 5, f.session(), started)); }), "status 409 refused");
    QVERIFY(c.pendingReservations().contains("app-1:o0"));
    QVERIFY(f.saved()->reservations.contains("app-1:o0"));
}

// A reservation whose record cannot be saved is neither sent nor held in
// memory.
void ReservationsTest::unsavedReservationIsNotSent()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    auto &route = f.fake.on("POST", reservePath).byDefault(FakeWharfenService::json(QJsonObject{}));
    // From here on saving fails, so the error comes from the store and must be thrown before
    // anything reaches the network.
    f.breakStore();
    QVERIFY_THROWS_EXCEPTION(PlatformError, await(c.reserveCodes("app-1", "o0", 5, f.session(), f.generation())));
    QCOMPARE(route.calls().size(), 0);
    QVERIFY(c.pendingReservations().isEmpty());
}

void ReservationsTest::replayWithoutTargetSendsCount()
{
    CycleFixture f;
    // The saved record holds a count of 7 and no target. The replay must send it in that form, and
    // the 5 asked for below has no effect.
    f.controller->setPendingReservations({{"app-1:o0", WharfenPendingReservation{"SAVED-ID", 7, std::nullopt}}});
    auto &route = f.fake.on("POST", reservePath).byDefault(FakeWharfenService::json(QJsonObject{}));
    await(f.controller->reserveCodes("app-1", "o0", 5, f.session(), f.generation()));
    const QJsonObject body = route.calls().first().json;
    QCOMPARE(body["requestId"].toString(), QStringLiteral("SAVED-ID"));
    QCOMPARE(body["count"].toInteger(), 7);
    QVERIFY(!body.contains("targetCount"));
}

void ReservationsTest::refillWindow_data()
{
    QTest::addColumn<int>("candidates");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QStringList>("served");
    QTest::addColumn<int>("cursorAfter");
    // A pass serves at most eight offers, starting at the cursor and wrapping round. From 8 with
    // ten offers it takes o8, o9 and o0 to o5, and the next start is (8 + 8) mod 10 = 6.
    QTest::newRow("ten from 0") << 10 << 0 << QStringList{"o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7"} << 8;
    QTest::newRow("ten from 8") << 10 << 8 << QStringList{"o8", "o9", "o0", "o1", "o2", "o3", "o4", "o5"} << 6;
    // The cursor may lie beyond a list that has become shorter: 7 mod 3 = 1, so the pass starts at
    // o1. It serves each of the three once and ends at 1 again.
    QTest::newRow("three from 7") << 3 << 7 << QStringList{"o1", "o2", "o0"} << 1;
}

void ReservationsTest::refillWindow()
{
    QFETCH(int, candidates);
    QFETCH(int, cursor);
    QFETCH(QStringList, served);
    QFETCH(int, cursorAfter);

    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setProducts({appWithOffers(candidates)});
    c.setPolicy(policyOf(2));
    c.setTopUpCursor(cursor);
    // Two codes meet the target of 2, so each served offer is full afterwards and only those
    // outside the window remain.
    auto &route = f.fake.on("POST", reservePath).handle([](const auto &call) { return grant(call, 2); });
    answerCatalog(f);

    await(c.topUpOffers(f.session(), f.generation(), false));
    QCOMPARE(offersAsked(route.calls()), served);
    QCOMPARE(c.topUpCursor(), cursorAfter);
    // With ten candidates and eight served, two are left for a later pass.
    QCOMPARE(c.remainingTopUpOffers(), candidates - served.size());
    // The catalog is loaded once for the whole pass, however many offers were refilled.
    QCOMPARE(f.fake.count("GET", FakeWharfenService::promo("")), 1);
}

void ReservationsTest::refillCandidates()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // Takes the pool by value and returns the changed copy, so it can be used directly inside the
    // list of offers.
    auto withDetails = [](WharfenPromoPool pool, const QString &codeKind, const std::optional<QString> &expiresOn) {
        WharfenPromoDetails details;
        details.codeKind = codeKind;
        details.expiresOn = expiresOn;
        pool.details = details;
        return pool;
    };
    // Each offer stands for one reason to be refilled or passed over. The two sold-out ones differ
    // only in the waiting reservation that "soldout" gets below, and that makes it a candidate
    // while "soldout-idle" is not.
    c.setProducts({app("app-1", {withDetails(offer("custom"), "custom", std::nullopt),
                                 withDetails(offer("expired"), "oneTime", QStringLiteral("2026-01-31")),
                                 offer("paused"), offer("deleting"), offer("soldout", 0), offer("soldout-idle", 0),
                                 offer("full"), offer("short")})});
    c.setPolicy(policyOf(2));
    c.setPausedTopUps({"app-1:paused"});
    WharfenPendingDeletion deletion;
    deletion.productID = "app-1";
    deletion.offerID = "deleting";
    c.setPendingDeletions({deletion});
    PendingReservations saved;
    // The offers to be passed over get waiting reservations too, which shows that such a record
    // does not override a custom code, an expiry, a pause or a queued deletion.
    for (const char *id : {"custom", "expired", "paused", "deleting", "soldout"})
        saved.insert("app-1:" + QString(id), WharfenPendingReservation{"ID-" + QString(id), 2, 2});
    c.setPendingReservations(saved);
    // Two codes in stock equal the target, so "full" is a candidate but no request goes out for
    // it.
    c.setHandoffs({handoff("hf", "app-1", "full", {"f1", "f2"})});
    auto &route = f.fake.on("POST", reservePath).handle([](const FakeWharfenService::Call &call) {
        return grant(call, 1); // fewer than the target
    });
    answerCatalog(f);

    await(c.topUpOffers(f.session(), f.generation(), false));
    QCOMPARE(offersAsked(route.calls()), (QStringList{"soldout", "short"}));
    QCOMPARE(route.calls().first().json["requestId"].toString(), QStringLiteral("ID-soldout"));
    // Candidates: soldout, full, short; only "short" is still short.
    QCOMPARE(c.remainingTopUpOffers(), 1);
    // All three candidates fitted into one window, so the cursor has come round: (0 + 3) mod 3 =
    // 0.
    QCOMPARE(c.topUpCursor(), 0);
}

void ReservationsTest::noTarget_data()
{
    QTest::addColumn<bool>("withPolicy");
    QTest::newRow("no policy") << false;
    QTest::newRow("zero codes per device") << true;
}

void ReservationsTest::noTarget()
{
    QFETCH(bool, withPolicy);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setProducts({appWithOffers(3)});
    if (withPolicy)
        c.setPolicy(policyOf(0));
    // The cursor and the remaining count start at values other than zero, so it shows which of
    // them the pass resets: the count goes to 0 and the cursor stays at 2.
    c.setTopUpCursor(2);
    c.setRemainingTopUpOffers(4);
    // Even with the reload asked for, a pass without a target sends nothing at all.
    await(c.topUpOffers(f.session(), f.generation(), true));
    QCOMPARE(f.fake.calls().size(), 0);
    QCOMPARE(c.remainingTopUpOffers(), 0);
    QCOMPARE(c.topUpCursor(), 2);
}

void ReservationsTest::failingReservationEndsThePass()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setProducts({appWithOffers(10)});
    c.setPolicy(policyOf(2));
    auto &route = f.fake.on("POST", reservePath).handle([](const FakeWharfenService::Call &call) {
        if (call.json["offerId"] == "o1")
            return FakeWharfenService::failure(500, "broken");
        return grant(call, 2);
    });
    answerCatalog(f);

    // The error reaches the caller, and the offers after o1 are not tried.
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError, await(c.topUpOffers(f.session(), f.generation(), false)));
    QStringList asked = offersAsked(route.calls());
    asked.removeDuplicates(); // the client resends a 500 by itself
    QCOMPARE(asked, (QStringList{"o0", "o1"}));
    // What was granted before the failure is kept: o0 has its hand-out although the pass as a
    // whole failed.
    QCOMPARE(c.handoffs().size(), 1);
    QCOMPARE(c.handoffs().first().offerId, QStringLiteral("o0"));
    // The cursor has moved past the whole window despite the failure, so the next pass starts at
    // o8 and one broken offer cannot hold up those behind it.
    QCOMPARE(c.topUpCursor(), 8);
    // The catalog load comes after the reservations, so a pass that fails among them does not get
    // there.
    QCOMPARE(f.fake.count("GET", FakeWharfenService::promo("")), 0);
}

void ReservationsTest::reloadsEachAppOnce()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // app-1 has two offers, which is what shows that the reload goes by app and not by offer.
    c.setProducts({appWithOffers(2), app("app-2", {offer("o0")})});
    c.setPolicy(policyOf(1));
    auto &app1 = f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs"));
    auto &app2 = f.fake.on("GET", FakeWharfenService::promo("/app-2/handoffs"));
    // app-1's reload brings stock for o0, so only o1 and app-2's o0 are reserved.
    app1.byDefault(FakeWharfenService::json(
        QJsonObject{{"handoffs", QJsonArray{asJson(handoff("h", "app-1", "o0", {"s1"}))}}, {"complete", true}}));
    app2.byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    auto &route = f.fake.on("POST", reservePath).handle([](const auto &call) { return grant(call, 1); });
    answerCatalog(f);

    // The last argument asks for each app's hand-outs to be loaded first. The stock is counted
    // after that, so the code that arrives for app-1's o0 already meets the target of 1.
    await(c.topUpOffers(f.session(), f.generation(), true));
    QCOMPARE(app1.count(), 1);
    QCOMPARE(app2.count(), 1);
    QCOMPARE(route.count(), 2);
    QCOMPARE(c.remainingTopUpOffers(), 0);
}

void ReservationsTest::needsTopUpForAnAppThatLeft()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setProducts({appWithOffers(1)});
    c.setHandoffs({handoff("h", "app-1", "o0", {"a", "b"})});
    // An offer outside the catalog cannot be refilled, so its missing stock does not count as long
    // as no reservation waits for it.
    QVERIFY(!c.needsTopUp("gone", "o0", 5));
    // Two codes are held, so a target of 3 calls for a refill and a target of 2 does not.
    QVERIFY(c.needsTopUp("app-1", "o0", 3));
    QVERIFY(!c.needsTopUp("app-1", "o0", 2));
    c.setPendingReservations({{"gone:o0", WharfenPendingReservation{"ID", 1, 1}},
                              {"app-1:o0", WharfenPendingReservation{"ID2", 1, 1}}});
    QVERIFY(c.needsTopUp("gone", "o0", 5));
    // The stock still meets the target, but the waiting reservation has to be settled, and that
    // alone calls for a pass.
    QVERIFY(c.needsTopUp("app-1", "o0", 2));
}

void ReservationsTest::unlistedReservationIsReplayed_data()
{
    QTest::addColumn<int>("status"); // 0: the connection drops
    QTest::addColumn<bool>("kept");
    QTest::newRow("answered with a hand-out") << 200 << false;
    QTest::newRow("offer gone (404)") << 404 << false;
    QTest::newRow("lost answer") << 0 << true;
}

// A reservation whose answer was lost is replayed with its saved request id
// even when its offer, or its app, has left the live list; only the
// service's answer or refusal settles it, and then sign-out is free again.
void ReservationsTest::unlistedReservationIsReplayed()
{
    QFETCH(int, status);
    QFETCH(bool, kept);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // Only o0 is listed and no policy is set, so there is nothing to refill and the requests that
    // arrive can only be replays.
    c.setProducts({appWithOffers(1)});
    c.setHasLoadedCatalog(true);
    c.setHandoffs({handoff("h0", "app-1", "o0", {"x"})});
    // The first record has lost its offer while its app is still listed; the second has lost its
    // app as well.
    const PendingReservations saved{{"app-1:gone", WharfenPendingReservation{"SAVED-1", 3, 3}},
                                    {"left-app:o9", WharfenPendingReservation{"SAVED-2", 2, std::nullopt}}};
    c.setPendingReservations(saved);
    QCOMPARE(c.signOutBlocker(), OptionalText(WharfenSyncController::reservationsBlocker));
    auto &route = f.fake.on("POST", reservePath).handle([&](const FakeWharfenService::Call &call) {
        if (status == 0)
            return FakeWharfenService::Response::dropped();
        if (status != 200)
            return FakeWharfenService::failure(status, "offer_not_found");
        return grant(call, 2);
    });
    answerCatalog(f);

    // A 404 settles the record and lets the pass go on, while a lost answer is thrown and ends it
    // before the second record is sent.
    const QString outcome = outcomeOf([&] { await(c.topUpOffers(f.session(), f.generation(), false)); });
    QCOMPARE(outcome == "ok", !kept);
    QStringList sent;
    for (const auto &call : route.calls()) {
        const QString key = call.params["productId"] + ":" + call.json["offerId"].toString();
        QCOMPARE(call.json["requestId"].toString(), saved.value(key).requestID);
        if (sent.isEmpty() || sent.last() != key) // a lost answer is resent by the client
            sent.append(key);
    }
    QCOMPARE(sent, kept ? QStringList{"app-1:gone"} : (QStringList{"app-1:gone", "left-app:o9"}));
    // After a lost answer both records remain: the first because its outcome is unknown, the
    // second because its turn never came.
    QCOMPARE(c.pendingReservations().keys(), kept ? saved.keys() : QList<QString>{});
    QCOMPARE(f.saved()->reservations.keys(), c.pendingReservations().keys());
    QCOMPARE(c.signOutBlocker(), kept ? OptionalText(WharfenSyncController::reservationsBlocker) : std::nullopt);
    // Codes the service did reserve show among the unlisted reservations.
    QCOMPARE(c.unlistedBanks().size(), status == 200 ? 2 : 0);
}

void ReservationsTest::stockQueries()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    WharfenPromoPool live = offer("o0");
    live.details = WharfenPromoDetails{};
    live.details->referenceName = QStringLiteral("Live");
    c.setProducts({app("app-1", {live})});
    // Of these five codes only "a" ends up in stock. Below, "b" is completed, "c" is released, "d"
    // is listed as deleted by the other hand-out, and "e" waits in a queued deletion.
    WharfenHandoff h1 = handoff("h1", "app-1", "o0", {"a", "b", "c", "d", "e"});
    h1.codes[1].handoffState = "completed";
    h1.codes[2].handoffState = "released";
    WharfenHandoff h2 = handoff("h2", "app-1", "o0", {"a", "f"});
    // The deletion is noted in h2 while the code is listed in h1, so deleted ids must apply across
    // the offer's hand-outs.
    h2.deletedCodeIds = QList<QString>{"d"};
    c.setHandoffs({h1, h2, handoff("other", "app-2", "o0", {"z"})});
    WharfenPendingDeletion deletion;
    deletion.productID = "app-1";
    deletion.offerID = "o0";
    deletion.codeIDs = {"e"};
    c.setPendingDeletions({deletion});

    // A missing hand-out gives an empty list, so the results of both stock functions can go
    // through the same helper.
    const auto codeIDs = [](const std::optional<WharfenHandoff> &h) {
        QStringList ids;
        for (const WharfenPromoCode &code : h ? h->codes : QList<WharfenPromoCode>{})
            ids.append(code.id);
        return ids;
    };
    // Held in reserve, not deleted, not queued for deletion; twice when two hand-outs list it.
    const WharfenHandoff stock = c.poolStock("app-1", "o0");
    QCOMPARE(codeIDs(stock), (QStringList{"a", "a", "f"}));
    QCOMPARE(stock.id, QStringLiteral("pool:app-1:o0"));
    QCOMPARE(stock.details, live.details);
    // An offer without codes still yields a hand-out in the reserved state, only empty, and
    // without details because the catalog does not list the offer.
    const WharfenHandoff empty = c.poolStock("app-1", "o9");
    QVERIFY(empty.codes.isEmpty());
    QCOMPARE(empty.state, QStringLiteral("reserved"));
    QCOMPARE(empty.details, std::nullopt);
    // Every offer's stock counted in one walk, as the refill pass does.
    const QHash<QString, qint64> sizes{{"app-1:o0", 3}, {"app-2:o0", 1}};
    // The count follows poolStock(): "a" counts twice, which gives 3. app-2 is counted although
    // the catalog does not list it.
    QCOMPARE(c.stockSizes(), sizes);

    // For a real hand-out the completed and released codes stay in; only the deleted "d" and the
    // queued "e" drop out.
    QCOMPARE(codeIDs(c.poolStockForHandoff(h1)), (QStringList{"a", "b", "c"}));
    // The lookup goes by the hand-out's id. An unknown id gives nothing, even though its offer has
    // stock.
    QCOMPARE(c.poolStockForHandoff(handoff("gone", "app-1", "o0", {"a"})), std::nullopt);
    // The combined hand-out from poolStock() is recognised too and gives the whole offer's stock.
    QCOMPARE(codeIDs(c.poolStockForHandoff(stock)), (QStringList{"a", "a", "f"}));

    // Leaving out "f" leaves both entries of "a", and each pick names the hand-out it came from.
    const QList<WharfenSelectedCode> picks = c.unpreparedCodes("app-1", "o0", {"f"});
    QCOMPARE(picks.size(), 2);
    QCOMPARE(picks.first().receiptID, std::optional<QString>("h1"));

    // Codes of saved multi-offer copies: only unmarked copies of one-time codes hold theirs.
    WharfenPromoDetails custom;
    custom.codeKind = QStringLiteral("custom");
    // This copy carries a time at the end, which marks it as used, so its code "a" is no longer
    // held.
    WharfenMasterHandout used{"M1", "app-1", "App", {}, {{"o0", "Offer", std::nullopt, {{"h1", code("a")}}}}, "text",
                              f.clock->now()};
    // No time is set here, so the copy still holds "f". Its other code, "x", belongs to a custom
    // offer and is not held.
    WharfenMasterHandout waiting{"M2", "app-1", "App", {}, {{"o0", "Offer", std::nullopt, {{"h2", code("f")}}},
                                                            {"o1", "Custom", custom, {{"h3", code("x")}}}},
                                 "text", std::nullopt};
    c.setMasterCopies({{"app-1", WharfenMasterCopyState{used, waiting}}});
    QCOMPARE(c.masterCopyHeldCodeIDs(), TextSet{"f"});
    // The same code may be prepared in several places; the result is a set, so "a" appears once.
    c.setPreparedIDs({{"h1", {"a"}}, {"pool:app-1:o0", {"f", "a"}}});
    QCOMPARE(c.allPreparedCodeIDs(), (TextSet{"a", "f"}));
}

void ReservationsTest::ensureUnpreparedStock()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QStringLiteral("s%1").arg(i));
    c.setHandoffs({handoff("h", "app-1", "o0", twenty)});
    auto &route = f.fake.on("POST", reservePath).handle([](const auto &call) { return grant(call, 30); });

    // With 20 in stock and 100 wanted, the first request asks for 80. The service grants 30, which
    // makes 50, so the second asks for the remaining 50.
    await(c.ensureUnpreparedStock("app-1", "o0", 100, {}, f.session(), f.generation()));
    const auto calls = route.calls();
    QCOMPARE(calls.size(), 2); // never a third, however short the stock stays
    QCOMPARE(calls[0].json["count"].toInteger(), 80);
    QVERIFY(!calls[0].json.contains("targetCount"));
    QCOMPARE(calls[1].json["count"].toInteger(), 50);
    // The first request was answered and is settled, so the second is a reservation of its own and
    // needs a new id.
    QVERIFY(calls[0].json["requestId"] != calls[1].json["requestId"]);
    // 20 from the start and twice 30 granted make 80; the call returns without an error although
    // 100 were wanted.
    QCOMPARE(c.unpreparedCodes("app-1", "o0", {}).size(), 80);

    // A shortfall above 100 asks for 100; a waiting reservation goes out unchanged.
    CycleFixture g;
    // These answers contain no hand-out, so the stock stays at zero and both requests are sent.
    auto &big = g.fake.on("POST", reservePath).byDefault(FakeWharfenService::json(QJsonObject{}));
    await(g.controller->ensureUnpreparedStock("app-1", "o0", 250, {}, g.session(), g.generation()));
    QCOMPARE(big.count(), 2);
    QCOMPARE(big.calls().first().json["count"].toInteger(), 100);
    g.controller->setPendingReservations({{"app-1:o0", WharfenPendingReservation{"WAITING", 3, std::nullopt}}});
    // The waiting reservation goes first, with its own count of 3 and not the 1 wanted now. It
    // brings no codes, so one more request follows, and the total rises from 2 to 4.
    await(g.controller->ensureUnpreparedStock("app-1", "o0", 1, {}, g.session(), g.generation()));
    QCOMPARE(big.count(), 4);
    QCOMPARE(big.calls()[2].json["requestId"].toString(), QStringLiteral("WAITING"));
    QCOMPARE(big.calls()[2].json["count"].toInteger(), 3);
}

void ReservationsTest::ensureUnpreparedStockRefusesWhileDeletionWaits()
{
    CycleFixture f;
    WharfenPendingDeletion deletion;
    deletion.productID = "app-1";
    deletion.offerID = "o0";
    f.controller->setPendingDeletions({deletion});
    // The refusal comes from the controller itself: the status is 0 because no request was made,
    // and no reservation is recorded that a later pass could send.
    const auto error = testsupport::awaitError<WharfenPromoAPIError>(
        f.controller->ensureUnpreparedStock("app-1", "o0", 5, {}, f.session(), f.generation()));
    QCOMPARE(error.message, WharfenSyncController::pendingDeletionBlocksStockMessage);
    QCOMPARE(error.status, 0);
    QVERIFY(f.controller->pendingReservations().isEmpty());
    QCOMPARE(f.fake.calls().size(), 0);
}

QTEST_GUILESS_MAIN(ReservationsTest)
#include "tst_reservations.moc"
