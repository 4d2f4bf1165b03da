// The save queue: save-first changes written on a worker, one at a time and
// in order, each made from the state its earlier changes left, applied only
// after its write and only to the account it was made for.

#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QDir>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;

namespace {

QCoro::Task<void> handOut(WharfenSyncController &c, const QString &codeID)
{
    const QList<WharfenSelectedCode> codes{WharfenSelectedCode{QStringLiteral("h1"), code(codeID)}};
    return c.queueCompletionSaved(codes, QStringLiteral("app-1"), std::nullopt);
}

// The code ids of each queued record, in queue order.
QStringList queuedCodes(const PendingCompletions &pending)
{
    QStringList result;
    for (const WharfenPendingCompletion &record : pending)
        result.append(record.codeIDs.join(u','));
    return result;
}

// True when the task ended because the account it was made for is gone.
bool endsStale(QCoro::Task<void> task)
{
    try {
        await(std::move(task));
    } catch (const StaleGenerationError &) {
        return true;
    }
    return false;
}

} // namespace

class SaveQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondChangeIsMadeFromTheFirst_data();
    void secondChangeIsMadeFromTheFirst();
    void failedWriteChangesNothing();
    void accountGoneWhileWriting_data();
    void accountGoneWhileWriting();
    void returnMadeAfterEarlierHandOuts();
};

// Return Codes and Sign Out while two hand-outs are queued, the first on the
// disk: the returns are made from the state both leave, so neither record is
// lost and no handed-out code is returned.
void SaveQueueTest::returnMadeAfterEarlierHandOuts()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHasLoadedCatalog(true);
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1", "c2", "c3"})});
    // The outbox can't be sent: the account stays signed in, its records queued.
    f.fake.on("POST", completePath).byDefault(testsupport::FakeWharfenService::failure(503, "unavailable"));

    QCoro::Task<void> first = handOut(c, QStringLiteral("c1"));
    QCoro::Task<void> second = handOut(c, QStringLiteral("c2"));
    QVERIFY(!await(c.returnCodesAndSignOut()));
    await(std::move(first));
    await(std::move(second));

    QStringList actions;
    for (const WharfenPendingCompletion &record : c.pending())
        actions.append(record.action.value_or(QString()));
    QCOMPARE(queuedCodes(c.pending()), QStringList({"c1", "c2", "c3"}));
    QCOMPARE(actions, QStringList({"complete", "complete", "release"}));
    QCOMPARE(queuedCodes(f.saved()->pending), QStringList({"c1", "c2", "c3"}));
}

// A second hand-out made while the first is still being written: in the
// queue (it waits for the first to be applied) or synchronously (it applies
// the first once, then writes). Either way both records stay, in order.
void SaveQueueTest::secondChangeIsMadeFromTheFirst_data()
{
    QTest::addColumn<bool>("secondQueued");
    QTest::newRow("queued") << true;
    QTest::newRow("synchronous") << false;
}

void SaveQueueTest::secondChangeIsMadeFromTheFirst()
{
    QFETCH(bool, secondQueued);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1", "c2"})});

    QCoro::Task<void> first = handOut(c, QStringLiteral("c1"));
    QVERIFY(c.pending().isEmpty()); // saved first: nothing shows before the write
    if (secondQueued) {
        QCoro::Task<void> second = handOut(c, QStringLiteral("c2"));
        await(std::move(first));
        await(std::move(second));
    } else {
        c.queueCompletion({WharfenSelectedCode{QStringLiteral("h1"), code("c2")}}, QStringLiteral("app-1"),
                          std::nullopt);
        QCOMPARE(queuedCodes(c.pending()), QStringList({"c1", "c2"}));
        await(std::move(first)); // already applied: not again
    }

    const QStringList both{"c1", "c2"};
    QCOMPARE(queuedCodes(c.pending()), both);
    QCOMPARE(queuedCodes(f.saved()->pending), both);
    for (const Handoffs &handoffs : {c.handoffs(), f.saved()->handoffs}) {
        QCOMPARE(handoffs.size(), 1);
        for (const WharfenPromoCode &held : handoffs[0].codes)
            QCOMPARE(held.handoffState, std::optional<QString>(QStringLiteral("completed")));
    }
}

void SaveQueueTest::failedWriteChangesNothing()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    const Handoffs before{handoff("h1", "app-1", "offer-1", {"c1", "c2"})};
    c.setHandoffs(before);
    f.breakStore();

    QCoro::Task<void> failing = handOut(c, QStringLiteral("c1"));
    QVERIFY(outcomeOf([&] { await(std::move(failing)); }) != QLatin1String("ok")); // the file system's error
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(c.handoffs(), before);

    // Once the file can be written again, the next change goes through.
    const memberauth::WharfenMemberSession s = f.session();
    QVERIFY(QDir(f.store.fileURL(s.identity.memberID, s.identity.workspaceID)).removeRecursively());
    await(handOut(c, QStringLiteral("c2")));
    QCOMPARE(queuedCodes(c.pending()), QStringList({"c2"}));
    QCOMPARE(queuedCodes(f.saved()->pending), QStringList({"c2"}));
}

// A sign-out (another account signing in at once) or a quit while a change
// is on the disk: the write ends whole, and nothing of it reaches the
// controller afterwards.
void SaveQueueTest::accountGoneWhileWriting_data()
{
    QTest::addColumn<bool>("quits");
    QTest::newRow("sign-out") << false;
    QTest::newRow("quit") << true;
}

void SaveQueueTest::accountGoneWhileWriting()
{
    QFETCH(bool, quits);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    c.setHandoffs({handoff("h1", "app-1", "offer-1", {"c1"})});

    QCoro::Task<void> writing = handOut(c, QStringLiteral("c1"));
    if (quits) {
        f.controller.reset(); // waits for the write
    } else {
        c.signOut();
        memberauth::WharfenMemberSession other = f.session();
        other.identity.memberID = QStringLiteral("someone-else");
        c.setSession(other);
    }
    QVERIFY(endsStale(std::move(writing)));

    // The file is whole: the previous one or this write's.
    const std::optional<WharfenOfflineSnapshot> saved = f.saved();
    QVERIFY(saved);
    QVERIFY(saved->pending.isEmpty() || queuedCodes(saved->pending) == QStringList({"c1"}));
    if (!quits) {
        QVERIFY(c.pending().isEmpty());
        QVERIFY(c.handoffs().isEmpty());
    }
}

QTEST_GUILESS_MAIN(SaveQueueTest)
#include "tst_savequeue.moc"
