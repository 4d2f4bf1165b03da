// The reliability drill: a day of hand-outs against a service that fails in
// every way the network lets it (answers lost after the service acted,
// 503s, time-outs, a 409 mid-run), with the application quitting between
// steps and after failures. At the end the service and this device agree on
// every code, no code changed state twice, and nothing queued was lost.
//
// The service remembers what it did, as the real one does: a reservation and
// a deletion are answered by their request id, a completion or a return by
// its codes; every request that changes codes must already be in the
// account's file when it arrives.

#include "api/WharfenPromoAPI.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/DeletionService.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::deletiontest::stringList;
using kippet::testsupport::FakeWharfenService;

namespace {

// The drill uses this one offer of one app throughout, so reserve() and isSaved() can use these
// ids without reading them from the request.
const QString appID = QStringLiteral("app-1");
const QString offerID = QStringLiteral("offer-1");

// A lost answer and a time-out strike after the service has acted, so the retry must not act
// again. A 503 and a 409 are answered before it acts, so they leave its memory as it was.
enum class Fault { lostAnswer, unavailable, timeOut, conflict };
enum class Kind { reservation, completion, giveBack, deletion, other };
// betweenSteps quits after a step has gone through, afterFailures quits before each new attempt at
// a failed one, and always does both.
enum class Restarts { never, betweenSteps, afterFailures, always };
using Faults = QMap<Kind, QList<Fault>>;

// Both ends use this: the transport before a request leaves and the service when it arrives. They
// must sort a request alike, or the short time-out would go to a different request than the fault
// it belongs to. The method is tested too, so reading a list of hand-outs does not count as a
// reservation.
Kind kindOf(const QByteArray &method, const QString &path)
{
    if (method == "POST" && path.endsWith(QLatin1String("/handoffs")))
        return Kind::reservation;
    if (method == "POST" && path.endsWith(QLatin1String("/complete")))
        return Kind::completion;
    if (method == "POST" && path.endsWith(QLatin1String("/release")))
        return Kind::giveBack;
    if (method == "DELETE")
        return Kind::deletion;
    return Kind::other;
}

// The service's side of the drill: its memory, the faults still to come and the routes that use
// them. The route handlers capture this object, so it must stay at its address for as long as the
// fake answers requests.
class DayService {
public:
    explicit DayService(CycleFixture &f) : m_f(f)
    {
        // The states are set explicitly because changeState() moves a code only when its state
        // equals "reserved"; a code with no state would be passed over.
        WharfenHandoff seeded = handoff(QStringLiteral("h1"), appID, offerID, {"a", "b"});
        for (WharfenPromoCode &code : seeded.codes)
            code.handoffState = QStringLiteral("reserved");
        handoffs.insert(seeded.id, seeded);

        // The catalog goes around respond(), so reading it uses up no fault and needs no saved
        // record.
        f.fake.on("GET", FakeWharfenService::promo(QString())).handle([](const FakeWharfenService::Call &) {
            return FakeWharfenService::json(asJson(WharfenCatalogResponse{{cycletest::app(appID, {cycletest::offer(offerID)})},
                                                                          2, std::nullopt, std::nullopt, std::nullopt}));
        });
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))
            .handle([this](const FakeWharfenService::Call &call) { return respond(call, &DayService::reserve); });
        // Completions and returns share this route; changeState() tells them apart by the action
        // in the path.
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/{action}"))
            .handle([this](const FakeWharfenService::Call &call) { return respond(call, &DayService::changeState); });
        f.fake.on("DELETE", FakeWharfenService::promo("/{productId}/codes"))
            .handle([this](const FakeWharfenService::Call &call) { return respond(call, &DayService::remove); });
    }

    // The fault the next request of that kind meets, if any.
    std::optional<Fault> nextFault(Kind kind) const
    {
        // This only looks. The entry stays in the list until respond() takes it, so the transport
        // can ask before the request is on its way.
        const QList<Fault> queued = faults.value(kind);
        return queued.isEmpty() ? std::nullopt : std::optional(queued.first());
    }

    // Code id -> state on the service (deleted codes are gone).
    QMap<QString, QString> codeStates() const
    {
        QMap<QString, QString> states;
        for (const WharfenHandoff &h : handoffs) {
            // A code without a state counts as reserved, the same rule as in deviceStates(), so
            // that the two maps can be compared directly.
            for (const WharfenPromoCode &code : h.codes)
                states.insert(code.id, code.handoffState.value_or(QStringLiteral("reserved")));
        }
        return states;
    }

    // One list for each kind of request, used up from the front. The test fills it after the
    // opening catalog load and expects every list to be empty at the end.
    Faults faults;
    QMap<QString, WharfenHandoff> handoffs;  // this device's, by id
    QMap<QString, QString> reservations;      // request id -> hand-out id
    QMap<QString, QJsonObject> deletions;     // request id -> first answer
    // Deletions count here as well as completions and returns, so a code that was completed and
    // later deleted would show 2.
    QMap<QString, int> transitions;           // code id -> state changes
    int codesReserved = 0;
    QStringList unsavedRequests;

private:
    using Action = QJsonObject (DayService::*)(const FakeWharfenService::Call &);

    // Runs each changing request through the same steps: check the saved record, take one fault,
    // act, then answer as the fault demands.
    FakeWharfenService::Response respond(const FakeWharfenService::Call &call, Action act)
    {
        const Kind kind = kindOf(call.method, call.path);
        // Checked before any fault is looked at, so a request that is then turned away with a 503
        // must have been saved as well.
        if (!isSaved(kind, call))
            unsavedRequests.append(call.route);
        std::optional<Fault> fault;
        // One fault goes to each request that arrives, and the client's own resends count as
        // requests. Three faults therefore use up a call that tries three times.
        if (!faults[kind].isEmpty())
            fault = faults[kind].takeFirst();
        if (fault == Fault::unavailable)
            return FakeWharfenService::failure(503, QStringLiteral("unavailable"), QStringLiteral("Try again soon."));
        if (fault == Fault::conflict)
            return FakeWharfenService::failure(409, QStringLiteral("conflict"), QStringLiteral("Changed meanwhile."));
        const QJsonObject answer = (this->*act)(call); // the service acts, whatever happens to its answer
        if (fault == Fault::lostAnswer)
            return FakeWharfenService::Response::dropped();
        // The delay of 1500 ms outlasts the 200 ms that DayNetwork allows such a request, so the
        // client gives up although the change was made.
        if (fault == Fault::timeOut)
            return FakeWharfenService::json(answer).delayed(1500);
        return FakeWharfenService::json(answer);
    }

    QJsonObject reserve(const FakeWharfenService::Call &call)
    {
        const QString requestID = call.json["requestId"].toString();
        // A known request id skips the reserving and gets the hand-out it made the first time. A
        // new one takes the next numbers: a target of 4 gives r1 to r4 and leaves codesReserved at
        // 4, so reserving again on a replay would show there.
        if (!reservations.contains(requestID)) {
            QStringList codes;
            for (qint64 i = 0; i < call.json["targetCount"].toInteger(); ++i)
                codes.append(QStringLiteral("r%1").arg(++codesReserved));
            WharfenHandoff reserved = handoff(QStringLiteral("reserved-") + requestID.left(8), appID, offerID, codes);
            for (WharfenPromoCode &code : reserved.codes)
                code.handoffState = QStringLiteral("reserved");
            handoffs.insert(reserved.id, reserved);
            reservations.insert(requestID, reserved.id);
        }
        return QJsonObject{{"handoff", asJson(handoffs.value(reservations.value(requestID)))}};
    }

    QJsonObject changeState(const FakeWharfenService::Call &call)
    {
        // Taken by reference, so the new states stay in the service's memory and a replay finds
        // them.
        WharfenHandoff &h = handoffs[call.params["handoffId"]];
        const QString state = call.params["action"] == QLatin1String("release") ? QStringLiteral("released")
                                                                                 : QStringLiteral("completed");
        const QStringList ids = stringList(call.json["codeIds"]);
        for (WharfenPromoCode &code : h.codes) {
            // The state is tested before it is changed, so a replayed completion of two codes
            // finds both completed and leaves their counts at 1.
            if (ids.contains(code.id) && code.handoffState == QStringLiteral("reserved")) {
                code.handoffState = state; // a second request for the same codes changes nothing
                ++transitions[code.id];
            }
        }
        return QJsonObject{{"handoff", asJson(h)}};
    }

    QJsonObject remove(const FakeWharfenService::Call &call)
    {
        const QString requestID = call.json["requestId"].toString();
        // The first answer is kept whole and given again for the same request id, so a replay
        // neither searches the hand-outs nor counts a transition.
        if (!deletions.contains(requestID)) {
            const QStringList ids = stringList(call.json["codeIds"]);
            // The request names codes and no hand-out, so each hand-out is searched for them.
            for (WharfenHandoff &h : handoffs) {
                h.codes.removeIf([&](const WharfenPromoCode &code) {
                    if (!ids.contains(code.id))
                        return false;
                    ++transitions[code.id];
                    return true;
                });
            }
            deletions.insert(requestID, QJsonObject{{"requestId", requestID},
                                                    {"deletedCodeIds", QJsonArray::fromStringList(ids)},
                                                    {"deleted", ids.size()},
                                                    {"replayed", false}});
        }
        return deletions.value(requestID);
    }

    // The account's file holds the record this request is for.
    bool isSaved(Kind kind, const FakeWharfenService::Call &call) const
    {
        // Read while the request is being handled, so a record written only after sending would
        // not be found here.
        const std::optional<WharfenOfflineSnapshot> saved = m_f.saved();
        if (!saved)
            return false;
        const QString requestID = call.json["requestId"].toString();
        switch (kind) {
        case Kind::completion:
        case Kind::giveBack:
            return std::any_of(saved->pending.begin(), saved->pending.end(), [&](const WharfenPendingCompletion &c) {
                // These requests are matched by hand-out, action and codes, and the codes must
                // come in the same order. A record without an action stands for a completion.
                return c.handoffID == call.params["handoffId"] && c.codeIDs == stringList(call.json["codeIds"])
                       && c.action.value_or(QStringLiteral("complete")) == call.params["action"];
            });
        case Kind::reservation:
            return saved->reservations.value(offerKey(appID, offerID)).requestID == requestID;
        case Kind::deletion:
            return std::any_of(saved->deletions.begin(), saved->deletions.end(),
                               [&](const WharfenPendingDeletion &d) { return d.id == requestID; });
        case Kind::other:
            break;
        }
        return true;
    }

    CycleFixture &m_f;
};

// The network under the client: the requests the service is about to let
// time out get a short time-out, every other one the client's own.
struct DayNetwork {
    // The function passed in takes a duration and finishes at once, so the pauses the client makes
    // through it cost the drill no time.
    WharfenPromoAPI network{[](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; }};
    // Set late because the objects need each other in turn: the fixture takes the transport, and
    // the service takes the fixture. While this is null, requests keep the client's own time-out.
    DayService *service = nullptr;

    WharfenPromoTransport transport()
    {
        // The returned function captures this object, so it must outlive the controller that sends
        // through it.
        return [this](WharfenPromoHTTPRequest request, CancellationToken token) -> QCoro::Task<WharfenPromoHTTPResult> {
            // The fault is looked up again for each send, so a resend gets the short time-out only
            // if its own fault is a time-out too.
            if (service && service->nextFault(kindOf(request.method, request.url.path())) == Fault::timeOut)
                request.timeout = std::chrono::milliseconds(200);
            auto sending = network.send(std::move(request), false, std::move(token));
            co_return co_await std::move(sending);
        };
    }
};

// Code id -> state as this device shows it.
QMap<QString, QString> deviceStates(const WharfenSyncController &c)
{
    QMap<QString, QString> states;
    for (const WharfenHandoff &h : c.handoffs()) {
        // Read through the pending completions, so a code handed out here shows its new state even
        // before the service has confirmed it.
        for (const WharfenPromoCode &code : c.applyingPendingCompletions(h).codes)
            states.insert(code.id, code.handoffState.value_or(QStringLiteral("reserved")));
    }
    return states;
}

// Every record queued here, by id.
QStringList queuedIDs(const WharfenSyncController &c)
{
    // The three queues are always joined in this order, so comparing two lists also shows a record
    // that moved within its queue.
    QStringList ids;
    for (const WharfenPendingCompletion &record : c.pending())
        ids.append(record.id);
    for (const WharfenPendingReservation &record : c.pendingReservations())
        ids.append(record.requestID);
    for (const WharfenPendingDeletion &record : c.pendingDeletions())
        ids.append(record.id);
    return ids;
}

// A step can fail by throwing or by returning false because something is still queued; both become
// false here, and the drill tries again.
bool succeeds(const std::function<bool()> &step)
{
    try {
        return step();
    } catch (...) {
        return false;
    }
}

} // namespace

Q_DECLARE_METATYPE(Restarts)

class ReliabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dayOfHandouts_data();
    void dayOfHandouts();
};

void ReliabilityTest::dayOfHandouts_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<Restarts>("restarts");
    const QList<Fault> lost3{Fault::lostAnswer, Fault::lostAnswer, Fault::lostAnswer}; // the client tries three times
    const QList<Fault> busy3{Fault::unavailable, Fault::unavailable, Fault::unavailable};
    const QList<Fault> slow3{Fault::timeOut, Fault::timeOut, Fault::timeOut};

    QTest::newRow("a calm day") << Faults{} << Restarts::never;
    QTest::newRow("quitting between every two steps") << Faults{} << Restarts::betweenSteps;
    // Two answers are lost and the third try gets through, all within one call, so the step passes
    // without a new attempt by the drill.
    QTest::newRow("reservation answered late") << Faults{{Kind::reservation, {Fault::lostAnswer, Fault::lostAnswer}}}
                                               << Restarts::never;
    // Six lost answers use up two whole calls. The third attempt succeeds, after two restarts, and
    // must still carry the request id saved before the first.
    QTest::newRow("reservation answers lost, quitting")
        << Faults{{Kind::reservation, lost3 + lost3}} << Restarts::afterFailures;
    // Three 503s use up one whole call of each kind, so the drill itself has to try the step
    // again.
    QTest::newRow("503s") << Faults{{Kind::reservation, busy3}, {Kind::completion, busy3}, {Kind::deletion, busy3},
                                    {Kind::giveBack, busy3}}
                          << Restarts::never;
    QTest::newRow("time-outs after the service acted")
        << Faults{{Kind::reservation, slow3}, {Kind::completion, {Fault::timeOut, Fault::timeOut}}}
        << Restarts::afterFailures;
    QTest::newRow("a 409 mid-run") << Faults{{Kind::completion, {Fault::conflict}}, {Kind::deletion, {Fault::conflict}}}
                                   << Restarts::never;
    QTest::newRow("answers lost after the service acted, quitting each time")
        << Faults{{Kind::completion, lost3}, {Kind::deletion, lost3}, {Kind::giveBack, lost3}} << Restarts::always;
    // A deletion meets four faults here, more than the three tries of one call, so it needs at
    // least one further attempt.
    QTest::newRow("everything at once")
        << Faults{{Kind::reservation, lost3},
                  {Kind::completion, {Fault::timeOut, Fault::unavailable, Fault::lostAnswer}},
                  {Kind::deletion, QList<Fault>{Fault::conflict} + lost3},
                  {Kind::giveBack, {Fault::unavailable, Fault::lostAnswer, Fault::timeOut}}}
        << Restarts::always;
}

void ReliabilityTest::dayOfHandouts()
{
    QFETCH(Faults, faults);
    QFETCH(Restarts, restarts);

    DayNetwork net;
    // The order of these objects matters: the fixture's transport points into net, and the service
    // refers to the fixture, so each is declared after what it uses.
    CycleFixture f(net.transport());
    f.fake.trust(net.network);
    DayService service(f);
    net.service = &service;
    WharfenSyncController *c = f.controller.get();
    auto stock = [&] { return c->poolStock(appID, offerID).codes.size(); };
    // Quits and reopens the application on the same files. The old controller is gone afterwards,
    // so c is fetched again before anything uses it; the other lambdas capture c by reference and
    // follow along.
    auto restart = [&] {
        const QStringList queued = queuedIDs(*c);
        const qsizetype before = stock();
        f.restart();
        c = f.controller.get();
        QCOMPARE(queuedIDs(*c), queued); // nothing queued is lost
        QCOMPARE(stock(), before);       // nothing handed out comes back
        if (c->session())
            await(c->refreshCatalog(f.session(), f.generation()));
    };

    // The day starts with two codes held here, known to both sides.
    c->setHandoffs({service.handoffs.value("h1")});
    c->persistOfflineState();
    await(c->refreshCatalog(f.session(), f.generation()));
    service.faults = faults;
    QStringList handedOut;

    // The two functions differ where repeating the first would queue a second change. Running
    // deleteOne again would delete another code, so its retry only sends what is already queued.
    struct Step {
        const char *name;
        std::function<bool()> first; // true when the step went through
        std::function<bool()> again; // what the next attempt (or sync) does
        qsizetype stockAfter;
    };
    // Only queues the completion and sends nothing, yet the stock drops at once. The picked ids
    // are kept to be compared with what the service ends up calling completed.
    auto handOut = [&](int count) {
        const QList<WharfenSelectedCode> picks = c->unpreparedCodes(appID, offerID, {}).mid(0, count);
        for (const WharfenSelectedCode &pick : picks)
            handedOut.append(pick.code.id);
        c->queueCompletion(picks, appID, std::nullopt);
        return true;
    };
    // Returning without an error is not enough; the step counts as done only when the queue is
    // empty.
    auto sendCompletions = [&] {
        await(c->syncCompletions(f.session(), f.generation()));
        return c->pending().isEmpty();
    };
    // A retry finds the saved record and replays it, so repeated attempts still add four codes and
    // not eight.
    auto reserve = [&] {
        await(c->reserveCodes(appID, offerID, 4, f.session(), f.generation()));
        return c->pendingReservations().isEmpty();
    };
    QString deletedCode;
    auto deleteOne = [&] {
        const WharfenHandoff held = c->poolStock(appID, offerID);
        QStringList ids;
        for (const WharfenPromoCode &code : held.codes)
            ids.append(code.id);
        // Takes the last code of the stock, while handOut() picks from the front. The id is kept
        // outside the lambda for the check at the end.
        deletedCode = ids.last();
        await(c->deleteSelectedCodes(deletiontest::preview(appID, offerID, ids), {deletedCode}, false, true));
        return c->pendingDeletions().isEmpty();
    };
    auto sendDeletions = [&] {
        await(c->syncPendingDeletions(f.session(), f.generation()));
        return c->pendingDeletions().isEmpty();
    };
    auto sync = [&] {
        await(c->syncCycle());
        // The cycle may return normally after a failed part, so the error message is checked along
        // with the two queues.
        return c->pending().isEmpty() && c->pendingDeletions().isEmpty() && !c->errorMessage();
    };
    auto giveBack = [&] { return await(c->returnCodesAndSignOut()); };

    // The stock runs 2 + 4 = 6, then 4 after two are handed out, still 4 once they are sent, 3
    // after the deletion, 2 after the last hand-out, and 2 after the sync.
    const QList<Step> day{
        {"reserve", reserve, reserve, 6},
        {"hand out two", [&] { return handOut(2); }, [] { return true; }, 4},
        {"send", sendCompletions, sendCompletions, 4},
        {"delete one", deleteOne, sendDeletions, 3},
        {"hand out one", [&] { return handOut(1); }, [] { return true; }, 2},
        {"sync", sync, sync, 2},
    };
    for (const Step &step : day) {
        bool done = succeeds(step.first);
        // A step gets its first run and up to five more; the check fails when a sixth would be
        // needed.
        for (int attempt = 1; !done; ++attempt) {
            QVERIFY2(attempt < 6, step.name);
            if (restarts == Restarts::afterFailures || restarts == Restarts::always)
                restart();
            done = succeeds(step.again);
        }
        QCOMPARE(stock(), step.stockAfter);
        if (restarts == Restarts::betweenSteps || restarts == Restarts::always)
            restart();
        // A failed check inside restart() leaves only that lambda, so the day has to be stopped
        // here.
        if (QTest::currentTestFailed())
            return;
    }

    // Both sides agree on every code before the codes go back.
    QCOMPARE(deviceStates(*c), service.codeStates());
    QCOMPARE(service.reservations.size(), 1); // one request id, however often it went out
    QCOMPARE(service.codesReserved, 4);

    bool returned = succeeds(giveBack);
    for (int attempt = 1; !returned; ++attempt) {
        QVERIFY(attempt < 6);
        if (restarts != Restarts::never && restarts != Restarts::betweenSteps)
            restart();
        returned = succeeds(giveBack);
    }
    // A successful return ends the session and removes the account's file, so what follows can be
    // checked only on the service's side.
    QVERIFY(!c->session());
    QCOMPARE(f.saved(), std::nullopt);

    // Every code was completed, deleted or returned exactly once.
    QStringList completed;
    QStringList released;
    const QMap<QString, QString> finalStates = service.codeStates();
    // Anything not completed lands in the second list, even a code that is still reserved; the
    // check for "reserved" below rules that out.
    for (auto state = finalStates.cbegin(); state != finalStates.cend(); ++state)
        (state.value() == QLatin1String("completed") ? completed : released).append(state.key());
    // The completed ids come out of a map in key order, while these were noted in the order they
    // were picked.
    std::sort(handedOut.begin(), handedOut.end());
    QCOMPARE(completed, handedOut);
    // Of the six codes three were handed out and one was deleted, which leaves two to give back.
    QCOMPARE(released.size(), 2);
    QVERIFY(!finalStates.values().contains(QStringLiteral("reserved")));
    QVERIFY(!finalStates.contains(deletedCode));
    QCOMPARE(service.transitions.size(), 6);
    for (auto t = service.transitions.cbegin(); t != service.transitions.cend(); ++t)
        QVERIFY2(t.value() == 1, qPrintable(t.key()));
    QCOMPARE(service.unsavedRequests, QStringList{});
    // A fault left over would mean that its request was never sent, and the row would have tested
    // less than its name says.
    for (const QList<Fault> &left : std::as_const(service.faults))
        QVERIFY(left.isEmpty()); // every scripted fault was met
}

QTEST_GUILESS_MAIN(ReliabilityTest)
#include "tst_reliability.moc"
