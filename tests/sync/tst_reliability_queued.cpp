// The reliability drill: every request that changes codes on the service is
// in the account's file before the service sees it, a lost answer leaves it
// queued, a crash (a new controller on the same files) finds it again, and
// the replay carries the same request so the service hands nothing out
// twice.
//
// The fake service here has a memory: it acts on each request as it arrives
// (also when the answer is then lost) and answers a replay with what it
// answered the first time.

#include "tests/support/AwaitTask.h"
#include "tests/sync/HandoutTestData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString app = QStringLiteral("app-1");
const QString offer = QStringLiteral("offer-1");
const QString deletionID = QStringLiteral("5E0C4B2A-9D8F-4E7A-B6C5-1A2B3C4D5E6F");

enum class Change { completion, giveBack, reservation, deletion };

// What the service has done, keyed by what makes a request the same one.
struct ServiceMemory {
    QMap<QString, QJsonObject> answers; // request key -> first answer
    int codesReserved = 0;
    QMap<QString, int> codeTransitions; // code id -> times its state changed
    bool answering = false;
    bool everyRequestWasSaved = true;
    QStringList requestKeys;
};

void restartFromFiles(SyncFixture &f)
{
    f.controller.reset();
    WharfenSyncDependencies dependencies;
    dependencies.api = &f.api;
    dependencies.signIn = f.signIn;
    dependencies.offline = f.store;
    dependencies.iconStore = WharfenIconStore(f.folder.filePath(QStringLiteral("Icons")));
    dependencies.clock = f.clock;
    dependencies.companions = f.companions;
    f.controller = std::make_unique<WharfenSyncController>(std::move(dependencies));
    f.controller->setSession(f.session());
    const auto identity = f.session().identity;
    await(f.controller->loadOfflineState(identity.memberID, identity.workspaceID, f.controller->generation()));
}

// Whether the account's file holds the record this request is for.
bool isSaved(const SyncFixture &f, Change change, const FakeWharfenService::Call &call)
{
    const std::optional<WharfenOfflineSnapshot> saved = savedSnapshot(f);
    if (!saved)
        return false;
    const QString requestID = call.json.value("requestId").toString();
    QStringList codeIDs;
    for (const QJsonValue &id : call.json.value("codeIds").toArray())
        codeIDs.append(id.toString());
    switch (change) {
    case Change::completion:
    case Change::giveBack:
        return std::any_of(saved->pending.begin(), saved->pending.end(), [&](const WharfenPendingCompletion &c) {
            return c.handoffID == call.params["handoffId"] && c.codeIDs == codeIDs
                   && c.action.value_or(QStringLiteral("complete")) == call.params["action"];
        });
    case Change::reservation:
        return saved->reservations.value(offerKey(app, offer)).requestID == requestID;
    case Change::deletion:
        return std::any_of(saved->deletions.begin(), saved->deletions.end(),
                           [&](const WharfenPendingDeletion &d) { return d.id == requestID; });
    }
    return false;
}

void scriptService(SyncFixture &f, Change change, ServiceMemory &memory)
{
    auto respond = [&f, &memory, change](const FakeWharfenService::Call &call, const QString &key,
                                         const std::function<QJsonObject()> &act) {
        memory.everyRequestWasSaved = memory.everyRequestWasSaved && isSaved(f, change, call);
        memory.requestKeys.append(key);
        if (!memory.answers.contains(key))
            memory.answers.insert(key, act());
        return memory.answering ? FakeWharfenService::json(memory.answers.value(key))
                                : FakeWharfenService::Response::dropped();
    };
    f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/{action}"))
        .handle([respond, &memory](const FakeWharfenService::Call &call) {
            const QJsonArray ids = call.json.value("codeIds").toArray();
            const QString key = call.params["handoffId"] + call.params["action"] + call.json.value("deviceId").toString()
                                + QJsonDocument(ids).toJson(QJsonDocument::Compact);
            return respond(call, key, [&] {
                const bool release = call.params["action"] == QLatin1String("release");
                WharfenHandoff answered = handoff(call.params["handoffId"], app, offer, {});
                for (const QJsonValue &id : ids) {
                    ++memory.codeTransitions[id.toString()];
                    answered.codes.append(promoCode(id.toString(), release ? "released" : "completed"));
                }
                return QJsonObject{{"handoff", json::encode(answered)}};
            });
        });
    f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))
        .handle([respond, &memory](const FakeWharfenService::Call &call) {
            return respond(call, call.json.value("requestId").toString(), [&] {
                QStringList codes;
                for (qint64 i = 0; i < call.json.value("targetCount").toInteger(); ++i)
                    codes.append(QStringLiteral("r%1").arg(++memory.codesReserved));
                return QJsonObject{{"handoff", json::encode(handoff(QStringLiteral("reserved-") + call.json.value("requestId").toString(),
                                                                    app, offer, codes))}};
            });
        });
    f.fake.on("DELETE", FakeWharfenService::promo("/{productId}/codes"))
        .handle([respond, &memory](const FakeWharfenService::Call &call) {
            return respond(call, call.json.value("requestId").toString(), [&] {
                for (const QJsonValue &id : call.json.value("codeIds").toArray())
                    ++memory.codeTransitions[id.toString()];
                return QJsonObject{{"requestId", call.json.value("requestId")},
                                   {"deletedCodeIds", call.json.value("codeIds")},
                                   {"deleted", call.json.value("codeIds").toArray().size()},
                                   {"replayed", false}};
            });
        });
}

// Queues the change through its operation and sends it once.
void queueAndSend(SyncFixture &f, Change change)
{
    WharfenSyncController &c = *f.controller;
    const memberauth::WharfenMemberSession session = f.session();
    try {
        switch (change) {
        case Change::completion:
            c.queueCompletion({{QStringLiteral("h1"), promoCode("a", "reserved")},
                               {QStringLiteral("h1"), promoCode("b", "reserved")}},
                              app, std::nullopt);
            await(c.syncCompletions(session, c.generation()));
            break;
        case Change::giveBack:
            QVERIFY(!await(c.returnCodesAndSignOut())); // reports, never throws
            return;
        case Change::reservation:
            await(c.reserveCodes(app, offer, 3, session, c.generation()));
            break;
        case Change::deletion:
            c.setPendingDeletions({codeDeletion(deletionID, app, offer, {"a", "b"})});
            c.persistOfflineState(); // as the deleting operation saves it
            await(c.syncPendingDeletions(session, c.generation()));
            break;
        }
    } catch (...) {
        return; // the answer was lost
    }
    QFAIL("the change went through although every answer was lost");
}

// Sends what the files still hold queued, as the next sync would.
void replay(SyncFixture &f, Change change)
{
    WharfenSyncController &c = *f.controller;
    const memberauth::WharfenMemberSession session = f.session();
    switch (change) {
    case Change::completion:
    case Change::giveBack:
        await(c.syncCompletions(session, c.generation()));
        break;
    case Change::reservation:
        await(c.reserveCodes(app, offer, 99, session, c.generation())); // the saved target wins
        break;
    case Change::deletion:
        await(c.syncPendingDeletions(session, c.generation()));
        break;
    }
}

qsizetype queuedRecords(const WharfenSyncController &c)
{
    return c.pending().size() + c.pendingReservations().size() + c.pendingDeletions().size();
}

} // namespace

Q_DECLARE_METATYPE(Change)

class QueuedReliabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lostAnswersAndACrashLoseNothingAndHandOutNothingTwice_data();
    void lostAnswersAndACrashLoseNothingAndHandOutNothingTwice();
};

void QueuedReliabilityTest::lostAnswersAndACrashLoseNothingAndHandOutNothingTwice_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("hand-out") << Change::completion;
    QTest::newRow("return") << Change::giveBack;
    QTest::newRow("reservation") << Change::reservation;
    QTest::newRow("deletion") << Change::deletion;
}

void QueuedReliabilityTest::lostAnswersAndACrashLoseNothingAndHandOutNothingTwice()
{
    QFETCH(Change, change);
    SyncFixture f;
    signedInHere(f, {liveApp(app)}, {handoff("h1", app, offer, {"a", "b"})});
    f.controller->persistOfflineState();
    ServiceMemory memory;
    scriptService(f, change, memory);

    // Every answer is lost, and the client gives up after its retries.
    queueAndSend(f, change);
    QVERIFY(memory.requestKeys.size() >= 2); // resent after the lost answer
    QCOMPARE(queuedRecords(*f.controller), 1);
    if (change == Change::completion || change == Change::giveBack) {
        // The codes already left this device's stock.
        QCOMPARE(f.controller->poolStock(app, offer).codes.size(), 0);
    }

    // A crash: a new controller finds the record in the files.
    restartFromFiles(f);
    QCOMPARE(queuedRecords(*f.controller), 1);
    memory.answering = true;
    replay(f, change);

    QVERIFY(memory.everyRequestWasSaved);
    QCOMPARE(QSet<QString>(memory.requestKeys.begin(), memory.requestKeys.end()).size(), 1); // one request, replayed
    QCOMPARE(memory.answers.size(), 1);
    for (auto transitions = memory.codeTransitions.cbegin(); transitions != memory.codeTransitions.cend(); ++transitions)
        QCOMPARE(transitions.value(), 1);
    QCOMPARE(queuedRecords(*f.controller), 0);

    // The answer is in the files too: a crash now loses nothing either.
    restartFromFiles(f);
    QCOMPARE(queuedRecords(*f.controller), 0);
    const WharfenHandoff stock = f.controller->poolStock(app, offer);
    QStringList stockIDs;
    for (const WharfenPromoCode &code : stock.codes)
        stockIDs.append(code.id);
    if (change == Change::reservation)
        QCOMPARE(stockIDs, (QStringList{"a", "b", "r1", "r2", "r3"})); // the lost reservation's codes, once
    else
        QCOMPARE(stockIDs, QStringList{});
    QCOMPARE(memory.codesReserved, change == Change::reservation ? 3 : 0);
}

QTEST_GUILESS_MAIN(QueuedReliabilityTest)
#include "tst_reliability_queued.moc"
