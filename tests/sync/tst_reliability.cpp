// The reliability drill: answers lost after the service acted, and the
// application quitting at every point between saving and hearing back.
// The service here remembers what it did, as the real one does: a
// reservation is answered by its request id, a completion by its codes.

#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

struct RememberingService {
    explicit RememberingService(CycleFixture &f)
    {
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs")).handle([this](const auto &call) {
            const QString requestID = call.json["requestId"].toString();
            if (!reserved.contains(requestID)) {
                const int first = handedToDevice;
                handedToDevice += 3;
                reserved.insert(requestID, handoff("r" + QString::number(reserved.size()), call.params["productId"],
                                                   call.json["offerId"].toString(),
                                                   {QString("k%1").arg(first), QString("k%1").arg(first + 1),
                                                    QString("k%1").arg(first + 2)}));
            }
            return answer(QJsonObject{{"handoff", asJson(reserved.value(requestID))}});
        });
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/complete"))
            .handle([this](const auto &call) {
                WharfenHandoff h;
                for (const WharfenHandoff &candidate : std::as_const(reserved)) {
                    if (candidate.id == call.params["handoffId"])
                        h = candidate;
                }
                for (const QJsonValue &id : call.json["codeIds"].toArray())
                    completed.insert(id.toString()); // completing twice changes nothing
                for (WharfenPromoCode &c : h.codes) {
                    if (completed.contains(c.id))
                        c.handoffState = "completed";
                }
                return answer(QJsonObject{{"handoff", asJson(h)}});
            });
    }

    // The answer, or a dropped connection while losses are scripted.
    FakeWharfenService::Response answer(const QJsonObject &body)
    {
        if (losses > 0) {
            --losses;
            return FakeWharfenService::Response::dropped();
        }
        return FakeWharfenService::json(body);
    }

    QMap<QString, WharfenHandoff> reserved; // by request id
    QSet<QString> completed;
    int handedToDevice = 0;
    int losses = 0;
};

bool attempt(const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class ReliabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void drill_data();
    void drill();
};

void ReliabilityTest::drill_data()
{
    QTest::addColumn<int>("reserveLosses");  // answers lost in a row (the client tries three times)
    QTest::addColumn<int>("completeLosses");
    QTest::addColumn<bool>("quitAfterQueueing");
    QTest::newRow("nothing lost") << 0 << 0 << false;
    QTest::newRow("reservation answered late") << 2 << 0 << false;
    QTest::newRow("reservation answer lost, quit") << 3 << 0 << false;
    QTest::newRow("quit with a completion queued") << 0 << 0 << true;
    QTest::newRow("completion answer lost, quit") << 0 << 3 << false;
    QTest::newRow("everything lost once, quit each time") << 3 << 3 << true;
}

void ReliabilityTest::drill()
{
    QFETCH(int, reserveLosses);
    QFETCH(int, completeLosses);
    QFETCH(bool, quitAfterQueueing);

    CycleFixture f;
    RememberingService service(f);

    // Reserve until it is answered, quitting after every failure.
    service.losses = reserveLosses;
    int quits = 0;
    while (!attempt([&] { await(f.controller->reserveCodes("app-1", "o0", 3, f.session(), f.generation())); })) {
        QVERIFY(++quits < 3);
        f.restart();
        QCOMPARE(f.controller->pendingReservations().size(), 1); // nothing queued is lost
    }
    QCOMPARE(service.reserved.size(), 1); // one request id, however often it went out
    QVERIFY(f.controller->pendingReservations().isEmpty());
    QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 3);

    // Hand two codes out, then send until the service has heard of them.
    const QList<WharfenSelectedCode> picks = f.controller->unpreparedCodes("app-1", "o0", {}).mid(0, 2);
    f.controller->queueCompletion(picks, QStringLiteral("app-1"), std::nullopt);
    QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 1); // never offered again
    if (quitAfterQueueing) {
        f.restart();
        QCOMPARE(f.controller->pending().size(), 1);
        QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 1);
    }
    service.losses = completeLosses;
    quits = 0;
    while (!attempt([&] { await(f.controller->syncCompletions(f.session(), f.generation())); })) {
        QVERIFY(++quits < 3);
        f.restart();
        QCOMPARE(f.controller->pending().size(), 1);
        QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 1);
    }
    QVERIFY(f.controller->pending().isEmpty());
    QCOMPARE(service.completed, (QSet<QString>{picks[0].code.id, picks[1].code.id}));
    QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 1);

    // What was saved is what a new start sees.
    f.restart();
    QVERIFY(f.controller->pending().isEmpty());
    QVERIFY(f.controller->pendingReservations().isEmpty());
    QCOMPARE(f.controller->poolStock("app-1", "o0").codes.size(), 1);
    QCOMPARE(service.handedToDevice, 3);
}

QTEST_GUILESS_MAIN(ReliabilityTest)
#include "tst_reliability.moc"
