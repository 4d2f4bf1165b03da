/*
 * Drives FakeWharfenService through a real WharfenPromoAPI client, so that routing, scripted
 * answers, paging and dropped connections are checked over actual requests. Each test makes the
 * client trust the fake, registers its routes, and only then sends requests with the fake's own
 * session. An answer is checked through the value or error the awaited task gives, and the request
 * itself through the calls logged on the route and on the fake as a whole.
 */
#include "api/WharfenPromoAPI.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakeWharfenService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;
using kippet::testsupport::FakeWharfenService;

namespace {

// A body that is not a JSON object gives an empty object, so a missing key then reads as 0, false
// or empty text instead of failing here.
QJsonObject object(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

class FakeWharfenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueThenDefaultWithPathParameters();
    void delayedAnswer();
    void pagedListing();
    void droppedAnswer();
};

void FakeWharfenTest::queueThenDefaultWithPathParameters()
{
    FakeWharfenService fake;
    WharfenPromoAPI api;
    fake.trust(api);

    // Queued answers are used up in order, one for each call, and the default serves the calls
    // after them: h1 gets n = 1, h2 the 409, h3 and h4 both n = 0.
    auto &complete = fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/complete"));
    complete.answer(FakeWharfenService::json(QJsonObject{{"n", 1}}))
        .answer(FakeWharfenService::failure(409, QStringLiteral("conflict"), QStringLiteral("Taken.")))
        .byDefault(FakeWharfenService::json(QJsonObject{{"n", 0}}));
    // A path without parameters beats the pattern it also matches.
    fake.on("POST", FakeWharfenService::promo("/app-1/handoffs/fixed/complete"))
        .byDefault(FakeWharfenService::json(QJsonObject{{"fixed", true}}));

    // The handoff id goes into both the path and the body, so one logged call can show that each
    // arrived. The lambda holds api and fake by reference, so its tasks must finish within this
    // test.
    auto call = [&](const QString &handoff) {
        return api.requestBody({.method = QStringLiteral("POST"),
                                .path = {QStringLiteral("app-1"), QStringLiteral("handoffs"), handoff,
                                         QStringLiteral("complete")},
                                .jsonBody = QJsonObject{{"codeIds", QJsonArray{handoff}}}},
                               fake.session());
    };
    QCOMPARE(object(await(call(QStringLiteral("h1"))))["n"].toInt(), 1);
    const auto conflict = awaitError<WharfenPromoAPIError>(call(QStringLiteral("h2")));
    QCOMPARE(conflict.status, 409);
    QCOMPARE(conflict.code, QStringLiteral("conflict"));
    QCOMPARE(conflict.message, QStringLiteral("Taken."));
    QCOMPARE(object(await(call(QStringLiteral("h3"))))["n"].toInt(), 0);
    QCOMPARE(object(await(call(QStringLiteral("h4"))))["n"].toInt(), 0);
    // This path fits both routes. It must not count as a call of the pattern route, which is why
    // complete stays at four below.
    QCOMPARE(object(await(call(QStringLiteral("fixed"))))["fixed"].toBool(), true);

    // Unknown paths are logged and refused.
    QCOMPARE(awaitError<WharfenPromoAPIError>(api.requestBody({.path = {QStringLiteral("nowhere")}}, fake.session()))
                 .status,
             404);

    // h1 to h4 hit the pattern route. The fake's own log also has the fixed path and the unknown
    // one, so it holds 4 + 1 + 1 = 6.
    QCOMPARE(complete.count(), 4);
    QCOMPARE(fake.calls().size(), 6);
    // Index 1 is the h2 call, the one answered with 409: a call is logged with its parameters,
    // body and headers whatever its answer was.
    const auto second = complete.calls().at(1);
    QCOMPARE(second.method, QByteArray("POST"));
    QCOMPARE(second.path, FakeWharfenService::promo("/app-1/handoffs/h2/complete"));
    QCOMPARE(second.params.value("productId"), QStringLiteral("app-1"));
    QCOMPARE(second.params.value("handoffId"), QStringLiteral("h2"));
    QCOMPARE(second.json["codeIds"].toArray().first().toString(), QStringLiteral("h2"));
    QCOMPARE(second.header("Authorization"), QByteArray("Bearer tok-123"));
    // An empty route marks a call that matched nothing, here the request for nowhere.
    QVERIFY(fake.calls().last().route.isEmpty());
}

void FakeWharfenTest::delayedAnswer()
{
    FakeWharfenService fake;
    WharfenPromoAPI api;
    fake.trust(api);
    auto &policy = fake.on("GET", FakeWharfenService::promo("/policy"));
    // Long enough that a loaded machine still logs the request well before
    // the answer is due.
    policy.answer(FakeWharfenService::json(QJsonObject{{"late", true}}).delayed(1500));

    QElapsedTimer clock;
    clock.start();
    // The task is kept instead of awaited at once, so the log can be looked at while the answer is
    // still outstanding.
    auto task = api.requestBody({.path = {QStringLiteral("policy")}}, fake.session());
    // The request is logged as soon as it arrives, before its answer. The
    // request is awaited before anything is checked, so a failed check never
    // leaves it running past this test.
    const bool logged = policy.waitForCalls(1);
    const qint64 loggedAt = clock.elapsed();
    const bool late = object(await(std::move(task)))["late"].toBool();
    const qint64 answeredAt = clock.elapsed();
    QVERIFY(logged);
    QVERIFY(late);
    QVERIFY2(loggedAt < 1500, qPrintable(QString::number(loggedAt)));
    // The clock starts before the request is sent, so the time measured covers at least the whole
    // delay.
    QVERIFY(answeredAt >= 1500);
}

void FakeWharfenTest::pagedListing()
{
    FakeWharfenService fake;
    WharfenPromoAPI api;
    fake.trust(api);
    QJsonArray items;
    for (int i = 0; i < 5; ++i)
        items.append(QJsonObject{{"id", QStringLiteral("h%1").arg(i)}});
    // Five items at two a page make three pages: h0 h1, h2 h3, h4. The extra object is repeated on
    // each page, and the callback adds a field that depends on whether the page is the last.
    fake.pages("GET", FakeWharfenService::promo("/handoffs"), QStringLiteral("handoffs"), items, 2,
               QJsonObject{{"snapshotRevision", "r1"}},
               [](QJsonObject &page, int, bool last) { page.insert(QStringLiteral("complete"), last); });

    QStringList ids;
    std::optional<QString> cursor;
    int pages = 0;
    // The first round sends no cursor, and each later one sends the cursor of the page before. The
    // limit of ten pages ends the loop if the fake never stops handing out cursors.
    do {
        WharfenPromoQuery query;
        if (cursor)
            query.insert(QStringLiteral("cursor"), *cursor);
        const QJsonObject page =
            object(await(api.requestBody({.path = {QStringLiteral("handoffs")}, .query = query}, fake.session())));
        ++pages;
        QCOMPARE(page["snapshotRevision"].toString(), QStringLiteral("r1"));
        for (const auto &item : page["handoffs"].toArray())
            ids.append(item.toObject()["id"].toString());
        // Exactly one of the two must hold on a page: it is marked complete, or it names a next
        // cursor.
        QCOMPARE(page["complete"].toBool(), !page.contains("nextCursor"));
        cursor = page.contains("nextCursor") ? std::optional(page["nextCursor"].toString()) : std::nullopt;
    } while (cursor && pages < 10);
    QCOMPARE(pages, 3);
    QCOMPARE(ids, QStringList({"h0", "h1", "h2", "h3", "h4"}));
    QVERIFY(!fake.calls().at(0).query.hasQueryItem("cursor"));
    QCOMPARE(fake.calls().at(1).query.queryItemValue("cursor"), QStringLiteral("page-1"));

    // A cursor the listing never handed out is refused, not treated as a request for the first
    // page.
    const auto unknown = awaitError<WharfenPromoAPIError>(api.requestBody(
        {.path = {QStringLiteral("handoffs")}, .query = {{QStringLiteral("cursor"), QStringLiteral("bogus")}}},
        fake.session()));
    QCOMPARE(unknown.status, 400);
}

void FakeWharfenTest::droppedAnswer()
{
    FakeWharfenService fake;
    // The wait passed to the client returns at once, so any pause it takes through this function
    // costs the test no time.
    WharfenPromoAPI api([](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; });
    fake.trust(api);
    auto &reserve = fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"));
    reserve.byDefault(FakeWharfenService::Response::dropped().delayed(20));

    const QJsonObject body{{"deviceId", "not-a-uuid"}, {"count", 3}};
    const auto error = awaitError<PlatformError>(api.requestBody(
        {.method = QStringLiteral("POST"), .path = {QStringLiteral("app-1"), QStringLiteral("handoffs")}, .jsonBody = body},
        fake.session()));
    // With no answer there is no status, so the failure arrives as a platform error of the URL
    // domain and not as a WharfenPromoAPIError.
    QCOMPARE(error.domain(), PlatformError::urlDomain);
    // The request was read in full before the connection closed.
    QVERIFY(reserve.count() >= 1);
    // The malformed device id comes through unchanged: the log keeps the body as sent, and neither
    // side checks its values on this route.
    QCOMPARE(reserve.calls().first().json, body);
    QCOMPARE(reserve.calls().first().params.value("productId"), QStringLiteral("app-1"));
}

QTEST_GUILESS_MAIN(FakeWharfenTest)
#include "tst_fakewharfen.moc"
