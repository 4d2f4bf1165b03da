/*
 * Checks how a controller takes in saved codes from a fake service: the whole list, in pages or as
 * a single answer depending on the sync version, the list of one app, and the refill that reserves
 * more. Helpers build the JSON and turn a refresh into a short outcome text, which the tests
 * compare together with the hand-outs in memory and the snapshot on disk. The common rule is that
 * an answer must be whole and consistent, and then saved, before it replaces what is held. A
 * refresh carries the session and generation it began with, so an answer that arrives after a
 * sign-out is stale.
 */
#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString listPath = FakeWharfenService::promo(QStringLiteral("/handoffs"));

// Each hand-out belongs to app-1 and offer-1 and carries one code named after it: "a" gets "a-c".
// Tests that compare codes rely on that naming.
QJsonArray handoffsJson(const QStringList &ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(asJson(handoff(id, QStringLiteral("app-1"), QStringLiteral("offer-1"), {id + QStringLiteral("-c")})));
    return array;
}

// numbered("h", 3) gives h0, h1, h2. The ids differ, so a long list can fail only for its length
// and not for a repeated id.
QStringList numbered(const QString &prefix, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(prefix + QString::number(i));
    return ids;
}

// One snapshot page; `next` "-" leaves nextCursor out, `complete` -1 leaves
// complete out.
QJsonObject page(const QStringList &ids, int complete, const QString &next, const QString &revision = QStringLiteral("r1"),
                 qint64 version = 2)
{
    QJsonObject object{{QStringLiteral("handoffs"), handoffsJson(ids)},
                       {QStringLiteral("bankSyncVersion"), version},
                       {QStringLiteral("snapshotRevision"), revision}};
    if (complete >= 0)
        object.insert(QStringLiteral("complete"), complete == 1);
    // An empty `next` is still written, as an empty cursor. That differs from leaving the field
    // out, and one of the rows depends on it.
    if (next != QLatin1String("-"))
        object.insert(QStringLiteral("nextCursor"), next);
    return object;
}

// Gives "ok" when the refresh ends normally and otherwise a text for the failure: the controller's
// message, "url" with a code, or "status" with the number and the service's error. The session and
// generation are the ones current when the call starts.
QString refreshOutcome(CycleFixture &f)
{
    return outcomeOf([&] { await(f.controller->refreshSavedCodes(f.session(), f.generation())); });
}

// Keeps the list's order, so comparing the result also checks where each hand-out ended up.
QStringList ids(const Handoffs &handoffs)
{
    QStringList result;
    for (const WharfenHandoff &h : handoffs)
        result.append(h.id);
    return result;
}

} // namespace

// Each test and row starts from a new CycleFixture with nothing saved, so a snapshot found later
// was written by the test itself. Tests that need an earlier file to compare with call
// persistOfflineState first.
class SavedCodesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagedDownload_data();
    void pagedDownload();
    void pageCountLimit_data();
    void pageCountLimit();
    void downloadedHandoffReplacesHeldOneUnlessTheSame();
    void singleAnswer_data();
    void singleAnswer();
    void reconcilesPreparedAndRedemptions();
    void failedSaveChangesNothing();
    void appRefresh_data();
    void appRefresh();
    void appRefreshUsesSavedListFromVersionTwo();
    void appRefreshRefusesAnswersNotAskedFor_data();
    void appRefreshRefusesAnswersNotAskedFor();
    void signOutMidwaySavesAndShowsNothing_data();
    void signOutMidwaySavesAndShowsNothing();
};

// An entry with a status is sent as a failure and the others as pages, in this order. Two kinds of
// refusal are told apart: pages that don't make up one sound list, and a page whose complete flag
// and cursor don't fit together.
void SavedCodesTest::pagedDownload_data()
{
    QTest::addColumn<QJsonArray>("pages");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("expected"); // hand-out ids afterwards

    const QString incomplete = WharfenSyncController::incompleteSavedCodeListMessage;
    const QString unparseable = QStringLiteral("url %1").arg(PlatformError::urlCannotParseResponse);
    // The id of the hand-out held before the refresh; a refused download must leave just that.
    const QStringList unchanged{QStringLiteral("old")};
    const QString c1 = QStringLiteral("c1");
    const QStringList a{QStringLiteral("a")};
    const QStringList b{QStringLiteral("b")};

    QTest::newRow("two pages") << QJsonArray{page(a, 0, c1), page(b, 1, QStringLiteral("-"))} << "ok"
                               << QStringList{"a", "b"};
    // Both pages are well formed, but they come from different states of the list. Joined, they
    // could miss a hand-out or show one twice.
    QTest::newRow("revision changes") << QJsonArray{page(a, 0, c1), page(b, 1, "-", QStringLiteral("r2"))}
                                      << incomplete << unchanged;
    QTest::newRow("no revision") << QJsonArray{page(a, 1, "-", QString())} << incomplete << unchanged;
    // The controller asked for version 2, so a page that reports another version is refused
    // although the rest of it is fine.
    QTest::newRow("version 3 on a page") << QJsonArray{page(a, 1, "-", "r1", 3)} << incomplete << unchanged;
    // 100 hand-outs on a page is the most that is accepted; the next row has one more and the
    // whole download is refused.
    QTest::newRow("100 on a page") << QJsonArray{page(numbered("h", 100), 1, "-")} << "ok" << numbered("h", 100);
    QTest::newRow("101 on a page") << QJsonArray{page(numbered("h", 101), 1, "-")} << incomplete << unchanged;
    QTest::newRow("id again on page 2") << QJsonArray{page(a, 0, c1), page(a, 1, "-")} << incomplete << unchanged;
    QTest::newRow("empty id") << QJsonArray{page({QString()}, 1, "-")} << incomplete << unchanged;
    // A complete list has no further page, so even an empty cursor contradicts the flag.
    QTest::newRow("complete with empty cursor") << QJsonArray{page(a, 1, QString())} << unparseable << unchanged;
    QTest::newRow("complete absent") << QJsonArray{page(a, -1, "-")} << unparseable << unchanged;
    // The reverse case: more should follow, but there is no cursor to ask for it with.
    QTest::newRow("incomplete without cursor") << QJsonArray{page(a, 0, "-")} << unparseable << unchanged;
    // Following c1 a second time would fetch the same page again and could go on without end, so a
    // repeated cursor stops the download.
    QTest::newRow("earlier cursor again") << QJsonArray{page(a, 0, c1), page(b, 0, c1)} << unparseable << unchanged;
    const QJsonObject changed = QJsonObject{{"error", "snapshot_changed"}};
    // The restart drops what came before: a from the first attempt is forgotten, so the result is
    // b, a and the second a isn't a duplicate. The cursors seen are forgotten too, or the second
    // c1 would count as a repeat.
    QTest::newRow("snapshot changed once")
        << QJsonArray{page(a, 0, c1), QJsonObject{{"status", 409}, {"error", "snapshot_changed"}}, page(b, 0, c1),
                      page(a, 1, "-")}
        << "ok" << QStringList{"b", "a"};
    // One restart is allowed. The conflict on the very first request uses it up, so the one after
    // page a is reported as a failure.
    QTest::newRow("snapshot changed twice")
        << QJsonArray{QJsonObject{{"status", 409}, {"error", "snapshot_changed"}}, page(a, 0, c1),
                      QJsonObject{{"status", 409}, {"error", "snapshot_changed"}}}
        << "status 409 snapshot_changed" << unchanged;
    // A 409 with another error is not a reason to start over and ends the refresh at once.
    QTest::newRow("other conflict") << QJsonArray{QJsonObject{{"status", 409}, {"error", "conflict"}}}
                                    << "status 409 conflict" << unchanged;
}

void SavedCodesTest::pagedDownload()
{
    QFETCH(QJsonArray, pages);
    QFETCH(QString, outcome);
    QFETCH(QStringList, expected);

    CycleFixture f;
    // From version 2 the list comes in pages; at version 1 it is a single answer.
    f.controller->setBankSyncVersion(2);
    f.controller->setHandoffs({handoff("old", "app-1", "offer-1", {"x"})});
    auto &route = f.fake.on("GET", listPath);
    for (const QJsonValue &value : pages) {
        const QJsonObject answer = value.toObject();
        if (answer.contains(QStringLiteral("status")))
            route.answer(FakeWharfenService::failure(answer["status"].toInt(), answer["error"].toString()));
        else
            route.answer(FakeWharfenService::json(answer));
    }

    QCOMPARE(refreshOutcome(f), outcome);
    QCOMPARE(ids(f.controller->handoffs()), expected);
    // Nothing was saved beforehand, so a snapshot exists exactly when the download went through.
    QCOMPARE(f.saved().has_value(), outcome == QLatin1String("ok"));

    // Every page names this device and the paged form; only a page that
    // follows another carries its cursor, so a restart begins afresh.
    const auto calls = route.calls();
    for (int i = 0; i < calls.size(); ++i) {
        const QUrlQuery &query = calls[i].query;
        QCOMPARE(query.queryItemValue("deviceId"), f.store.deviceID);
        QCOMPARE(query.queryItemValue("snapshotVersion"), QStringLiteral("2"));
        // Request i follows answer i - 1, and a failure has no nextCursor. In "snapshot changed
        // once" the four requests therefore go without, with, without and with a cursor.
        const bool follows = i > 0 && pages[i - 1].toObject().contains(QStringLiteral("nextCursor"));
        QCOMPARE(query.hasQueryItem("cursor"), follows);
    }
}

// A hand-out already held is kept as it is only when it came back the same;
// one that changed under the same id is taken as downloaded.
void SavedCodesTest::downloadedHandoffReplacesHeldOneUnlessTheSame()
{
    CycleFixture f;
    f.controller->setBankSyncVersion(2);
    // Equals what handoffsJson builds for a, down to the code a-c. b is held with b-x but comes
    // back with b-c, so the two differ in their codes and nothing else.
    const WharfenHandoff same = handoff(QStringLiteral("a"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"a-c"});
    f.controller->setHandoffs({same, handoff(QStringLiteral("b"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"b-x"})});
    f.fake.on("GET", listPath).answer(FakeWharfenService::json(page({"a", "b"}, 1, "-")));

    QCOMPARE(refreshOutcome(f), QStringLiteral("ok"));
    const auto codeIDs = [](const Handoffs &handoffs) {
        QStringList result;
        for (const WharfenHandoff &h : handoffs) {
            for (const WharfenPromoCode &code : h.codes)
                result.append(h.id + QLatin1Char('/') + code.id);
        }
        return result;
    };
    const QStringList expected{QStringLiteral("a/a-c"), QStringLiteral("b/b-c")};
    QCOMPARE(codeIDs(f.controller->handoffs()), expected);
    QCOMPARE(f.controller->handoffs().first(), same);
    // The file must hold the merged list as well, not the one from before the download.
    QCOMPARE(codeIDs(f.saved()->handoffs), expected);
}

// 1,000 pages is the last count that succeeds. One page more gives a message of its own, different
// from the one for an incomplete list.
void SavedCodesTest::pageCountLimit_data()
{
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("1,000 pages") << 1000 << "ok";
    QTest::newRow("1,001 pages") << 1001 << WharfenSyncController::largeSavedCodeListMessage;
}

void SavedCodesTest::pageCountLimit()
{
    QFETCH(int, pageCount);
    QFETCH(QString, outcome);

    CycleFixture f;
    f.controller->setBankSyncVersion(2);
    const QJsonArray items = handoffsJson(numbered("h", pageCount));
    // One item per page makes the number of hand-outs equal to the number of pages. The callback
    // sets complete on each page, true on the last one only.
    auto &route = f.fake.pages("GET", listPath, "handoffs", items, 1, {{"bankSyncVersion", 2}, {"snapshotRevision", "r1"}},
                               [](QJsonObject &page, int, bool last) { page.insert("complete", last); });

    QCOMPARE(refreshOutcome(f), outcome);
    // With 1,001 pages the last is never asked for: the limit is noticed after 1,000 requests, and
    // min(1001, 1000) is 1000.
    QCOMPARE(route.count(), std::min(pageCount, 1000));
    // The fixture begins with no hand-outs, so 0 means that none of the 1,000 pages already
    // fetched was kept.
    QCOMPARE(f.controller->handoffs().size(), outcome == QLatin1String("ok") ? pageCount : 0);
}

void SavedCodesTest::singleAnswer_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("complete") << QJsonObject{{"handoffs", handoffsJson({"a"})}, {"complete", true}} << "ok";
    // In the single answer a missing flag is treated like false: the list is unconfirmed. In the
    // paged form a missing flag makes the page unparseable instead.
    QTest::newRow("complete absent") << QJsonObject{{"handoffs", handoffsJson({"a"})}}
                                     << WharfenSyncController::unconfirmedSavedCodeListMessage;
    QTest::newRow("not complete") << QJsonObject{{"handoffs", handoffsJson({"a"})}, {"complete", false}}
                                  << WharfenSyncController::unconfirmedSavedCodeListMessage;
}

void SavedCodesTest::singleAnswer()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, outcome);

    CycleFixture f;
    f.controller->setBankSyncVersion(1);
    auto &route = f.fake.on("GET", listPath).byDefault(FakeWharfenService::json(answer));
    QCOMPARE(refreshOutcome(f), outcome);
    // An unconfirmed answer is not asked for again.
    QCOMPARE(route.count(), 1);
    const QUrlQuery query = route.calls().first().query;
    QCOMPARE(query.queryItemValue("deviceId"), f.store.deviceID);
    // The paged form is requested through this parameter, so version 1 must leave it out.
    QVERIFY(!query.hasQueryItem("snapshotVersion"));
}

// One refresh with many things to bring into line: names missing from the answer, codes waiting in
// the outbox, prepared entries whose codes are gone, and personal redemptions whose hand-outs the
// list no longer has. Each entry below stands for one rule, so a new rule needs an entry of its
// own.
void SavedCodesTest::reconcilesPreparedAndRedemptions()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setBankSyncVersion(1);
    c.setProducts({app("app-1", {offer("offer-1")})});

    // Downloaded: h1 (live app, no names), h2 (one code completed on the
    // service, one deleted), h3 (an app that left the live list).
    WharfenHandoff h1 = handoff("h1", "app-1", "offer-1", {"c1", "c2", "c3"});
    WharfenHandoff h2 = handoff("h2", "app-1", "offer-1", {"d1", "d2", "d3"});
    h2.codes[0].handoffState = "completed";
    h2.deletedCodeIds = QList<QString>{"d3"};
    WharfenHandoff h3 = handoff("h3", "gone-app", "gone-offer", {"e1"});
    // The copy held before the refresh still has its names. The downloaded h3 has none and its app
    // is no longer live, so the held copy is the only place to take them from.
    WharfenHandoff h3Shown = h3;
    h3Shown.productName = "Old App";
    h3Shown.offerName = "Old Offer";
    c.setHandoffs({handoff("lost", "app-1", "offer-1", {"l1"}), h3Shown});
    // The service still lists c3 as reserved, because this completion hasn't reached it yet.
    c.setPending({WharfenPendingCompletion{"P1", "app-1", "h1", {"c3"}, "complete"}});
    // A prepared entry stays only if none of its codes is lost or used. prep-completed goes
    // because of d1, although c1 is still free, while prep-empty has no code that could rule it
    // out and stays.
    c.setPreparedIDs({{"lost", {"l1"}},                 // its hand-out left the list
                      {"prep-completed", {"d1", "c1"}}, // d1 completed on the service
                      {"prep-outbox", {"c3"}},          // c3 waits in the outbox
                      {"prep-reserved", {"c1", "c2"}},
                      {"prep-empty", {}}});
    // k-deleted can be settled from the list alone, since h2 is in it. The others name hand-outs
    // that the list lacks, so the ones that aren't reusable need a lookup each.
    c.setPersonalRedemptions({
        {"k-deleted", redemption("app-1", "offer-1", "h2", "d3")},       // deleted in the list
        {"k-404", redemption("app-1", "offer-1", "m404", "n1")},         // hand-out gone on the service
        {"k-net", redemption("app-1", "offer-1", "mnet", "n2")},         // lookup fails
        {"k-reusable", redemption("app-1", "offer-1", "mreuse", "n3", true)},
        {"k-kept", redemption("app-1", "offer-1", "mpair", "p1")},       // pair: one code still held
        {"k-removed", redemption("app-1", "offer-2", "mpair", "p2")},    // ... the other one not
    });

    f.fake.on("GET", listPath)
        .byDefault(FakeWharfenService::json(QJsonObject{
            {"handoffs", QJsonArray{asJson(h1), asJson(h2), asJson(h3)}}, {"complete", true}}));
    auto &one = f.fake.on("GET", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}"));
    one.handle([](const FakeWharfenService::Call &call) {
        const QString id = call.params["handoffId"];
        if (id == "m404")
            return FakeWharfenService::failure(404, "not_found");
        // The hand-out exists but holds only p1, so p2 is gone although its lookup succeeded.
        if (id == "mpair")
            return FakeWharfenService::json(
                QJsonObject{{"handoff", asJson(handoff("mpair", "app-1", "offer-1", {"p1"}))}});
        return FakeWharfenService::Response::dropped();
    });

    QCOMPARE(refreshOutcome(f), QStringLiteral("ok"));

    QCOMPARE(ids(c.handoffs()), (QStringList{"h1", "h2", "h3"}));
    const WharfenHandoff &shown1 = c.handoffs()[0];
    QCOMPARE(shown1.productName, std::optional<QString>("App app-1"));
    QCOMPARE(shown1.offerName, std::optional<QString>("Offer offer-1"));
    // c3 is the third code of h1. The queued completion wins over the downloaded state, or a code
    // already handed out would look free again.
    QCOMPARE(shown1.codes[2].handoffState, std::optional<QString>("completed")); // from the outbox
    // h2 came with three codes and lists d3 as deleted, which leaves d1 and d2.
    QCOMPARE(c.handoffs()[1].codes.size(), 2);                                  // d3 shows nowhere
    QCOMPARE(c.handoffs()[2].productName, std::optional<QString>("Old App"));
    QCOMPARE(c.handoffs()[2].offerName, std::optional<QString>("Old Offer"));

    // prep-reserved survives because c1 and c2 are both still free; the three entries with a lost,
    // completed or queued code are gone.
    QCOMPARE(c.preparedIDs().keys(), (QStringList{"prep-empty", "prep-reserved"}));
    // A lookup that fails to connect proves nothing about the code, so k-net stays. A 404 is a
    // definite answer and removes k-404.
    QCOMPARE(c.personalRedemptions().keys(), (QStringList{"k-kept", "k-net", "k-reusable"}));

    // One lookup per missing hand-out; the reusable one is never looked up.
    const auto lookups = one.calls();
    QStringList looked;
    for (const auto &call : lookups)
        looked.append(call.params["handoffId"]);
    looked.removeDuplicates(); // the dropped lookup is retried by the client
    looked.sort();
    QCOMPARE(looked, (QStringList{"m404", "mnet", "mpair"}));
    const auto pairCalls = std::count_if(lookups.begin(), lookups.end(),
                                         [](const auto &call) { return call.params["handoffId"] == "mpair"; });
    // Two redemptions name mpair, yet it is fetched once and the answer serves both. This counts
    // the raw calls, not the list without duplicates.
    QCOMPARE(pairCalls, 1);

    const auto saved = f.saved();
    QVERIFY(saved);
    QCOMPARE(saved->handoffs, c.handoffs());
    QCOMPARE(saved->prepared, c.preparedIDs());
    QCOMPARE(saved->personalRedemptions, c.personalRedemptions());
}

void SavedCodesTest::failedSaveChangesNothing()
{
    CycleFixture f;
    f.controller->setBankSyncVersion(1);
    const Handoffs before{handoff("old", "app-1", "offer-1", {"x"})};
    f.controller->setHandoffs(before);
    f.controller->setPreparedIDs({{"old", {"x"}}});
    // Applied, this complete and empty list would remove both the held hand-out and the prepared
    // entry, so finding them unchanged shows that the save comes first.
    f.fake.on("GET", listPath)
        .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    f.breakStore();

    QVERIFY(refreshOutcome(f) != QLatin1String("ok"));
    QCOMPARE(f.controller->handoffs(), before);
    QCOMPARE(f.controller->preparedIDs().keys(), QStringList{"old"});
}

// The list starts as a1, b1, a2, where a1 and a2 belong to app-1 and b1 to app-2. A complete
// answer replaces the app's own hand-outs, while a partial one only adds or updates. Neither
// touches b1.
void SavedCodesTest::appRefresh_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QStringList>("expected");

    // The same id as the held a1 with one more code, so the row shows an update and not just a
    // repeat.
    WharfenHandoff again = handoff("a1", "app-1", "offer-1", {"a1-c", "a1-new"});
    QTest::newRow("complete and empty")
        << QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}} << QStringList{"b1"};
    // Without the flag an empty answer says nothing about what is gone, so all three stay in
    // place.
    QTest::newRow("complete absent and empty") << QJsonObject{{"handoffs", QJsonArray{}}}
                                               << QStringList{"a1", "b1", "a2"};
    QTest::newRow("complete replaces the app's")
        << QJsonObject{{"handoffs", QJsonArray{asJson(again)}}, {"complete", true}} << QStringList{"b1", "a1"};
    // a1 is taken out and added again at the end, after b1 and a2. The app's other hand-out stays,
    // because a partial answer doesn't rule it out.
    QTest::newRow("partial moves the repeated one to the end")
        << QJsonObject{{"handoffs", QJsonArray{asJson(again)}}, {"complete", false}}
        << QStringList{"b1", "a2", "a1"};
}

void SavedCodesTest::appRefresh()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QStringList, expected);

    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("a1", "app-1", "offer-1", {"a1-c"}), handoff("b1", "app-2", "offer-1", {"b1-c"}),
                   handoff("a2", "app-1", "offer-1", {"a2-c"})});
    // The return of a1-new is queued before the refresh, while the service still reports the code
    // as reserved.
    c.setPending({WharfenPendingCompletion{"P1", "app-1", "a1", {"a1-new"}, "release"}});
    // No sync version is set here, so the app's own route is asked; from version 2 the full list
    // is used instead.
    auto &route = f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs")).byDefault(FakeWharfenService::json(answer));

    await(c.refreshHandoffs("app-1", f.session(), f.generation()));
    QCOMPARE(route.count(), 1);
    QCOMPARE(route.calls().first().query.queryItemValue("deviceId"), f.store.deviceID);
    QCOMPARE(ids(c.handoffs()), expected);
    for (const WharfenHandoff &h : c.handoffs()) {
        for (const WharfenPromoCode &code : h.codes) {
            if (code.id == "a1-new") // the queued return shows though the service still says reserved
                QCOMPARE(code.handoffState, std::optional<QString>("released"));
        }
    }
    QVERIFY(f.saved());
    QCOMPARE(f.saved()->handoffs, c.handoffs());

    // A failed save keeps the list in memory as it was.
    const Handoffs before = c.handoffs();
    f.breakStore();
    QVERIFY_THROWS_EXCEPTION(std::exception, await(c.refreshHandoffs("app-1", f.session(), f.generation())));
    QCOMPARE(c.handoffs(), before);
}

// Asking for one app from version 2 loads the whole saved list. The app's route is registered only
// to show that it gets no request.
void SavedCodesTest::appRefreshUsesSavedListFromVersionTwo()
{
    CycleFixture f;
    f.controller->setBankSyncVersion(2);
    auto &perApp = f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs"));
    auto &list = f.fake.on("GET", listPath).byDefault(FakeWharfenService::json(page({"a"}, 1, "-")));
    await(f.controller->refreshHandoffs("app-1", f.session(), f.generation()));
    QCOMPARE(perApp.count(), 0);
    QCOMPARE(list.count(), 1);
    QCOMPARE(ids(f.controller->handoffs()), QStringList{"a"});
}

void SavedCodesTest::appRefreshRefusesAnswersNotAskedFor_data()
{
    QTest::addColumn<QJsonArray>("handoffs");
    const QJsonObject mine = asJson(handoff("a1", "app-1", "offer-1", {"a1-c"}));
    // The held b1 has the code b1-c. Accepting b1-x from app-1's answer would overwrite the
    // hand-out of an app that wasn't asked about.
    QTest::newRow("another app's hand-out") << QJsonArray{mine, asJson(handoff("b1", "app-2", "offer-1", {"b1-x"}))};
    QTest::newRow("one hand-out twice") << QJsonArray{mine, mine};
}

void SavedCodesTest::appRefreshRefusesAnswersNotAskedFor()
{
    QFETCH(QJsonArray, handoffs);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("a1", "app-1", "offer-1", {"a1-c"}), handoff("b1", "app-2", "offer-1", {"b1-c"})});
    // Puts the starting list on disk, so the file can be checked as well as memory.
    c.persistOfflineState();
    f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs"))
        .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", handoffs}, {"complete", true}}));
    const Handoffs before = c.handoffs();

    // The answer is refused as a whole: the valid hand-out for app-1 is not taken from it either.
    QCOMPARE(outcomeOf([&] { await(c.refreshHandoffs("app-1", f.session(), f.generation())); }),
             QStringLiteral("url %1").arg(PlatformError::urlCannotParseResponse));
    QCOMPARE(c.handoffs(), before);
    QCOMPARE(f.saved()->handoffs, before);
}

// Four moments at which a request is under way, each with and without signing in again. The second
// form matters because there is a session again when the old answer arrives, so checking for one
// isn't enough.
void SavedCodesTest::signOutMidwaySavesAndShowsNothing_data()
{
    QTest::addColumn<QString>("during");
    QTest::addColumn<bool>("signBackIn");
    for (const char *during : {"saved-list page", "saved-list answer", "refill reload", "refill reservation"}) {
        QTest::addRow("%s, signed out", during) << QString::fromLatin1(during) << false;
        QTest::addRow("%s, signed in again", during) << QString::fromLatin1(during) << true;
    }
}

void SavedCodesTest::signOutMidwaySavesAndShowsNothing()
{
    QFETCH(QString, during);
    QFETCH(bool, signBackIn);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setProducts({app("app-1", {offer("offer-1")})});
    c.setPolicy(synctest::policy(3));
    // The sign-out step reads this file, so it has to exist before the request starts.
    c.persistOfflineState();
    QFile file(f.store.fileURL(f.session().identity.memberID, f.session().identity.workspaceID));
    std::optional<QByteArray> savedAtSignOut;
    // Runs inside the fake service's handler, while the controller is waiting for that answer. The
    // bytes are read after signOut returns, so whatever the sign-out itself writes is part of the
    // comparison and only later writes can differ.
    auto signOutNow = [&] {
        c.signOut();
        QVERIFY(file.open(QIODevice::ReadOnly));
        savedAtSignOut = file.readAll();
        file.close();
        if (signBackIn)
            c.setSession(f.session()); // a new generation: the old answers stay stale
    };
    // Complete and well formed, so nothing but the sign-out can keep it from being accepted.
    const QJsonObject oneHandoff{{"handoffs", handoffsJson({"a"})}, {"complete", true}};

    if (during == "saved-list page") {
        c.setBankSyncVersion(2);
        // The first page is accepted as usual and the sign-out comes during the second, so the
        // hand-outs already gathered must be dropped too.
        f.fake.on("GET", listPath).handle([&](const FakeWharfenService::Call &call) {
            if (!call.query.hasQueryItem("cursor"))
                return FakeWharfenService::json(page({"a"}, 0, "c1"));
            signOutNow();
            return FakeWharfenService::json(page({"b"}, 1, "-"));
        });
    } else if (during == "saved-list answer") {
        c.setBankSyncVersion(1);
        f.fake.on("GET", listPath).handle([&](const FakeWharfenService::Call &) {
            signOutNow();
            return FakeWharfenService::json(oneHandoff);
        });
    } else if (during == "refill reload") {
        f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs")).handle([&](const FakeWharfenService::Call &) {
            signOutNow();
            return FakeWharfenService::json(oneHandoff);
        });
    } else {
        // Here the service has already reserved r1 to r3 when the answer comes too late, and
        // neither they nor the reservation may show up.
        f.fake.on("POST", FakeWharfenService::promo("/app-1/handoffs")).handle([&](const FakeWharfenService::Call &) {
            signOutNow();
            return FakeWharfenService::json(
                QJsonObject{{"handoff", asJson(handoff("r", "app-1", "offer-1", {"r1", "r2", "r3"}))}});
        });
    }

    const bool refill = during.startsWith("refill");
    try { // a stale end may or may not be an exception; either way nothing shows
        // The session and generation are read before the request goes out, so the call keeps the
        // old generation even when the handler signs in again. The last argument decides whether
        // the refill reloads the app's list first or goes straight to reserving.
        if (refill)
            await(c.topUpOffers(f.session(), f.generation(), during == "refill reload"));
        else
            await(c.refreshSavedCodes(f.session(), f.generation()));
    } catch (...) {
    }
    // Still empty if the handler never ran, in which case the checks below would prove nothing.
    QVERIFY(savedAtSignOut);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so any later write that alters the file counts, not just a change in
    // the hand-outs.
    QCOMPARE(file.readAll(), *savedAtSignOut);
    QVERIFY(c.handoffs().isEmpty());
    QVERIFY(c.pendingReservations().isEmpty());
    // A stale end is no failure to report, and a member who has signed in again must not see an
    // error from the session before.
    QCOMPARE(c.errorMessage(), std::nullopt);
}

// Needs no display, as it starts a QCoreApplication. The moc output for the class above is
// compiled in through the include that follows.
QTEST_GUILESS_MAIN(SavedCodesTest)
#include "tst_savedcodes.moc"
