/*
 * Exercises the queue of code completions from both ends. queueCompletion turns picked codes into
 * pending records, marks the codes completed in the live hand-outs and saves the snapshot;
 * syncCompletions then sends the records one by one to a fake service and drops each one whose
 * answer could be merged and saved. Hand-outs and records have to be in place before a run starts,
 * and the run is tied to the generation passed in. Route handlers execute while a request is open,
 * which is how several tests change the controller or the store in the middle of a run.
 */
#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {


// The receipt id is the id of the hand-out, and queueCompletion carries it into the record: a pick
// of a1 from hA yields a record whose handoffID is hA.
WharfenSelectedCode pick(const QString &receiptID, const QString &codeID)
{
    return WharfenSelectedCode{receiptID, code(codeID)};
}

// The hand-out as the service answers a completion of all its codes.
FakeWharfenService::Response answered(const QString &handoffID, const QStringList &codeIDs)
{
    WharfenHandoff h = handoff(handoffID, QStringLiteral("app-1"), QStringLiteral("offer-1"), codeIDs);
    // Iterates by reference, so the state lands in h itself before it is encoded.
    for (WharfenPromoCode &c : h.codes)
        c.handoffState = QStringLiteral("completed");
    return FakeWharfenService::json(QJsonObject{{"handoff", asJson(h)}});
}

// Keeps the queue's order, so comparing the result checks the order of the records as well as
// which ones are left.
QStringList recordHandoffs(const PendingCompletions &pending)
{
    QStringList result;
    for (const WharfenPendingCompletion &record : pending)
        result.append(record.handoffID);
    return result;
}

// Covers the three forms of action: none, complete and release. Hand-out and code share a digit,
// so a handler can derive the code from the id: h2 gives c2.
PendingCompletions threeRecords()
{
    return {WharfenPendingCompletion{"P1", "app-1", "h1", {"c1"}, std::nullopt},
            WharfenPendingCompletion{"P2", "app-1", "h2", {"c2"}, QStringLiteral("complete")},
            WharfenPendingCompletion{"P3", "app-1", "h3", {"c3"}, QStringLiteral("release")}};
}

} // namespace

// Each test function starts from a fresh CycleFixture, so a broken store or a changed generation
// does not leak into the next test or row.
class OutboxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueCompletionUpdatesEverything();
    void queueCompletionRefuses_data();
    void queueCompletionRefuses();
    void queueCompletionStoresRedemptionAlone();
    void syncRun_data();
    void syncRun();
    void recordQueuedWhileSendingGoesOutInTheSameRun();
    void signOutWhileSendingDropsTheAnswer();
    void pushRunsOnlyWhenIdle();
    void answerKeepsTheHandoutsOtherQueuedCodesCompleted();
    void failedSaveAfterAnAnswerEndsTheRun();
};

void OutboxTest::queueCompletionUpdatesEverything()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // hB comes first both here and in the picks below, so finding hA ahead in the queue can only
    // be the result of sorting.
    c.setHandoffs({handoff("hB", "app-1", "offer-1", {"b1", "b2"}), handoff("hA", "app-1", "offer-2", {"a1"})});
    // Only b1 gets queued, yet the whole hB entry has to go, b2 included. The pool entry belongs
    // to no queued hand-out and must survive.
    c.setPreparedIDs({{"hB", {"b2", "b1"}}, {"pool:app-1:offer-1", {"x9"}}});
    WharfenMasterHandout copied;
    copied.id = "M1";
    copied.productID = "app-1";
    // The copied master hand-out starts without a usedAt; queueing codes of the same product has
    // to stamp it with the fixture clock's time.
    c.setMasterCopies({{"app-1", WharfenMasterCopyState{copied, std::nullopt}}});

    c.queueCompletion({pick("hB", "b1"), pick("hA", "a1")}, QStringLiteral("app-1"), std::nullopt);

    // One record per hand-out, the one whose id sorts first ahead.
    const PendingCompletions &pending = c.pending();
    QCOMPARE(recordHandoffs(pending), (QStringList{"hA", "hB"}));
    QCOMPARE(pending[1].codeIDs, QList<QString>{"b1"});
    QCOMPARE(pending[1].action, std::optional<QString>("complete"));
    QCOMPARE(pending[1].productID, QStringLiteral("app-1"));
    QVERIFY(pending[0].id != pending[1].id);
    // Index 0 is still hB: the queue is sorted, the hand-out list is not. b2 was not picked and so
    // keeps its empty state.
    QCOMPARE(c.handoffs()[0].codes[0].handoffState, std::optional<QString>("completed"));
    QCOMPARE(c.handoffs()[0].codes[1].handoffState, std::nullopt);
    QCOMPARE(c.preparedIDs().keys(), QStringList{"pool:app-1:offer-1"});
    QCOMPARE(c.masterCopies()["app-1"].copied->usedAt, std::optional<QDateTime>(f.clock->now()));

    const auto saved = f.saved();
    QVERIFY(saved);
    // The snapshot has to match memory in all three parts, or a restart would bring back codes
    // that were already used.
    QCOMPARE(saved->pending, c.pending());
    QCOMPARE(saved->handoffs, c.handoffs());
    QCOMPARE(saved->prepared, c.preparedIDs());
}

void OutboxTest::queueCompletionRefuses_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("outcome");
    const QString unparseable = QStringLiteral("url %1").arg(PlatformError::urlCannotParseResponse);
    QTest::newRow("signed out") << "signed out" << "status 401";
    QTest::newRow("same code twice") << "same code twice" << unparseable;
    QTest::newRow("code without hand-out") << "code without hand-out" << unparseable;
    QTest::newRow("no product") << "no product" << unparseable;
    // The store's error text is not pinned down; any outcome other than ok passes.
    QTest::newRow("save fails") << "save fails" << "not ok";
}

void OutboxTest::queueCompletionRefuses()
{
    QFETCH(QString, refusal);
    QFETCH(QString, outcome);

    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    const Handoffs before{handoff("h1", "app-1", "offer-1", {"c1", "c2"})};
    c.setHandoffs(before);
    // Both picks are valid to begin with. Each row then spoils one thing, so the refusal can be
    // put down to that alone.
    QList<WharfenSelectedCode> codes{pick("h1", "c1"), pick("h1", "c2")};
    std::optional<QString> product = QStringLiteral("app-1");
    if (refusal == "signed out")
        c.setSession(std::nullopt);
    if (refusal == "same code twice")
        codes[1] = pick("h1", "c1");
    if (refusal == "code without hand-out")
        codes[1].receiptID.reset();
    if (refusal == "no product")
        product.reset();
    if (refusal == "save fails")
        f.breakStore();

    const QString result = outcomeOf([&] { c.queueCompletion(codes, product, std::nullopt); });
    if (outcome == "not ok")
        QVERIFY(result != "ok");
    else
        QCOMPARE(result, outcome);
    // A refused call leaves no trace, even when the save is what failed: memory must not show a
    // completion that the snapshot lacks.
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(c.handoffs(), before);
    // In the other rows the refusal comes before any save, so no snapshot may exist.
    if (refusal != "save fails")
        QVERIFY(!f.saved());
}

void OutboxTest::queueCompletionStoresRedemptionAlone()
{
    CycleFixture f;
    const WharfenPersonalRedemption r = redemption("app-1", "offer-1", "h1", "c1", true);
    // With no codes a missing product is no reason to refuse. The redemption is saved under
    // product and offer, app-1:offer-1, and no record is queued.
    f.controller->queueCompletion({}, std::nullopt, r);
    QVERIFY(f.controller->pending().isEmpty());
    QCOMPARE(f.controller->personalRedemptions().value("app-1:offer-1"), r);
    QVERIFY(f.saved());
    QCOMPARE(f.saved()->personalRedemptions, f.controller->personalRedemptions());
}

void OutboxTest::syncRun_data()
{
    QTest::addColumn<QString>("second");      // how the second record is answered
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("sent");    // hand-outs asked about, in order
    QTest::newRow("all answered") << "ok" << QStringList{} << "ok" << QStringList{"h1", "h2", "h3"};
    // Deferred means that the record stays queued and the run goes on to h3; the error is thrown
    // only after the rest has been tried.
    QTest::newRow("404 is deferred") << "404" << QStringList{"h2"} << "status 404 refused" << QStringList{"h1", "h2", "h3"};
    QTest::newRow("409 is deferred") << "409" << QStringList{"h2"} << "status 409 refused" << QStringList{"h1", "h2", "h3"};
    QTest::newRow("lost answer is deferred") << "drop" << QStringList{"h2"}
                                             << QStringLiteral("url %1").arg(PlatformError::urlConnectionLost)
                                             << QStringList{"h1", "h2", "h3"};
    // A 401 ends the run on the spot, so h3 is never sent and stays queued together with h2.
    QTest::newRow("401 stops at once") << "401" << QStringList{"h2", "h3"} << "status 401 refused" << QStringList{"h1", "h2"};
}

void OutboxTest::syncRun()
{
    QFETCH(QString, second);
    QFETCH(QStringList, remaining);
    QFETCH(QString, outcome);
    QFETCH(QStringList, sent);

    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    // h4 has no record, so it is never sent and shows where answered hand-outs end up in relation
    // to untouched ones.
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1"}), handoff("h2", "app-1", "offer-1", {"c2"}),
                   handoff("h3", "app-1", "offer-1", {"c3"}), handoff("h4", "app-1", "offer-1", {"c4"})});
    c.setPending(threeRecords());
    f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        const QString id = call.params["handoffId"];
        if (id == "h2" && second == "drop")
            return FakeWharfenService::Response::dropped();
        // The row's text doubles as the status code: "409" becomes a 409 refusal.
        if (id == "h2" && second != "ok")
            return FakeWharfenService::failure(second.toInt(), "refused");
        return answered(id, {QStringLiteral("c") + id.mid(1)});
    });

    QCOMPARE(outcomeOf([&] { await(c.syncCompletions(f.session(), f.generation())); }), outcome);
    QCOMPARE(recordHandoffs(c.pending()), remaining);
    // One deferred record is enough to withhold the notice that everything was synced.
    QCOMPARE(c.notice(), outcome == "ok" ? OptionalText(WharfenSyncController::handoffsSyncedNotice) : std::nullopt);

    const auto calls = f.fake.calls();
    QStringList asked;
    for (const auto &call : calls) {
        // Only neighbouring repeats are folded together; a hand-out asked about again after
        // another one would still show up and fail the comparison.
        if (asked.isEmpty() || asked.last() != call.params["handoffId"]) // a lost answer is resent by the client
            asked.append(call.params["handoffId"]);
        QCOMPARE(call.json["deviceId"].toString(), f.store.deviceID);
        QCOMPARE(call.json["codeIds"].toArray(),
                 QJsonArray{QStringLiteral("c") + call.params["handoffId"].mid(1)});
        // The record for h1 has no action and must go out as complete; only h3 asks for a release.
        QCOMPARE(call.params["action"], call.params["handoffId"] == "h3" ? "release" : "complete");
    }
    QCOMPARE(asked, sent);

    // Answered hand-outs take the answer's form and move to the end.
    QStringList order;
    for (const WharfenHandoff &h : c.handoffs())
        order.append(h.id);
    // Starting from h1 h2 h3 h4, the answer for h1 gives h2 h3 h4 h1, the one for h2 gives h3 h4
    // h1 h2, and the one for h3 gives h4 h1 h2 h3.
    if (second == "ok")
        QCOMPARE(order, (QStringList{"h4", "h1", "h2", "h3"}));
    // Holds in every row, since the last entry is the one answered last: h3 as a rule, h1 when a
    // 401 stopped the run.
    QCOMPARE(c.handoffs().last().codes[0].handoffState, std::optional<QString>("completed"));
    if (f.saved())
        QCOMPARE(f.saved()->pending, c.pending());
}

void OutboxTest::recordQueuedWhileSendingGoesOutInTheSameRun()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1"}), handoff("h2", "app-1", "offer-1", {"c2"})});
    c.setPending({threeRecords().first()});
    f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        const QString id = call.params["handoffId"];
        // Queues a second record while the first request is still open. The run has to look at the
        // queue again after each answer, and removing h1's record must not write back an older
        // queue without h2.
        if (id == "h1")
            c.queueCompletion({pick("h2", "c2")}, QStringLiteral("app-1"), std::nullopt);
        return answered(id, {QStringLiteral("c") + id.mid(1)});
    });

    await(c.syncCompletions(f.session(), f.generation()));
    QCOMPARE(f.fake.calls().size(), 2);
    QCOMPARE(f.fake.calls()[1].params["handoffId"], QStringLiteral("h2"));
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(f.saved()->pending, PendingCompletions{});
}

void OutboxTest::signOutWhileSendingDropsTheAnswer()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1"})});
    c.setPending(threeRecords());
    // Taken before the run, because the handler replaces the controller's generation while the
    // request is open.
    const QUuid started = f.generation();
    f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        c.setGeneration(QUuid::createUuid());
        return answered(call.params["handoffId"], {"c1"});
    });

    await(c.syncCompletions(f.session(), started));
    QCOMPARE(f.fake.calls().size(), 1);
    // Even the record for h1, which the service did answer, stays queued: an answer for an old
    // generation changes nothing, and the run ends without an error or a further request.
    QCOMPARE(c.pending(), threeRecords());
    QCOMPARE(c.notice(), std::nullopt);
}

void OutboxTest::pushRunsOnlyWhenIdle()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setPending({threeRecords().first()});
    auto &route = f.fake.on("POST", completePath).byDefault(FakeWharfenService::failure(404, "gone", "Handoff not found."));

    // Two conditions hold a push back, each tested alone: other work in progress, and a generation
    // that is not the current one. Neither may cause a request.
    c.setIsWorking(true);
    await(c.pushCompletions(f.generation()));
    QCOMPARE(route.count(), 0);
    c.setIsWorking(false);
    await(c.pushCompletions(QUuid::createUuid())); // another generation
    QCOMPARE(route.count(), 0);

    await(c.pushCompletions(f.generation()));
    QCOMPARE(route.count(), 1);
    QVERIFY(c.errorMessage() && !c.errorMessage()->isEmpty()); // reported, not thrown
    QVERIFY(!c.isWorking());
    // The 404 defers the record as in a direct run, so it remains for a later push.
    QCOMPARE(c.pending().size(), 1);
}

// Two codes of one hand-out, queued apart: the service's answer to the first
// still shows the second reserved, and the record waiting for it must keep
// the second out of reach until the service has taken it.
void OutboxTest::answerKeepsTheHandoutsOtherQueuedCodesCompleted()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1", "c2"})});
    // Two separate calls make two records for the same hand-out; they are not joined into one.
    c.queueCompletion({pick("h1", "c1")}, QStringLiteral("app-1"), std::nullopt);
    c.queueCompletion({pick("h1", "c2")}, QStringLiteral("app-1"), std::nullopt);
    QCOMPARE(c.pending().size(), 2);
    f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        // Only the request for c1 is accepted. The 409 for c2 keeps its record in the queue, so
        // the state can be checked while that code is still waiting.
        if (call.json["codeIds"].toArray() != QJsonArray{QStringLiteral("c1")})
            return FakeWharfenService::failure(409, "conflict");
        WharfenHandoff h = handoff("h1", "app-1", "offer-1", {"c1", "c2"});
        h.codes[0].handoffState = QStringLiteral("completed");
        return FakeWharfenService::json(QJsonObject{{"handoff", asJson(h)}});
    });

    QCOMPARE(outcomeOf([&] { await(c.syncCompletions(f.session(), f.generation())); }), "status 409 conflict");
    QCOMPARE(f.fake.calls().size(), 2);
    QCOMPARE(c.pending().size(), 1);
    QCOMPARE(c.pending().first().codeIDs, QList<QString>{"c2"});
    // Checks the live list and the snapshot alike, as the correction for c2 has to be part of what
    // is saved.
    for (const Handoffs &handoffs : {c.handoffs(), f.saved()->handoffs}) {
        QCOMPARE(handoffs.size(), 1);
        QCOMPARE(handoffs[0].codes.size(), 2);
        QCOMPARE(handoffs[0].codes[0].handoffState, std::optional<QString>("completed"));
        // The answer did not mark c2 as completed; this state comes from the record still queued
        // for it.
        QCOMPARE(handoffs[0].codes[1].handoffState, std::optional<QString>("completed"));
    }
}

// The answer is kept only when it is saved: a snapshot that cannot be
// written ends the run before the next request, and nothing says it synced.
void OutboxTest::failedSaveAfterAnAnswerEndsTheRun()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1"}), handoff("h2", "app-1", "offer-1", {"c2"})});
    // The second record is there to show whether the run goes on: a further request would raise
    // the call count to two.
    const PendingCompletions two = threeRecords().mid(0, 2);
    c.setPending(two);
    f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        // Breaking the store inside the handler makes the save after the answer the one that
        // fails, once the request has already gone out.
        f.breakStore();
        const QString id = call.params["handoffId"];
        return answered(id, {QStringLiteral("c") + id.mid(1)});
    });

    QVERIFY(outcomeOf([&] { await(c.syncCompletions(f.session(), f.generation())); }) != "ok");
    QCOMPARE(f.fake.calls().size(), 1);
    // The record for h1 is still queued although the service answered it, because it may leave the
    // queue only together with a successful save.
    QCOMPARE(c.pending(), two);
    QCOMPARE(c.notice(), std::nullopt);
}

QTEST_GUILESS_MAIN(OutboxTest)
#include "tst_outbox.moc"
