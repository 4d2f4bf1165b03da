/*
 * Tests when the coordinator asks again about an Apple batch that is still activating, and how a
 * run over several batches ends. The due table calls shouldRecheckActivation directly with times
 * relative to the fixture's clock. The run tests fill the live app list, sign in, enter the
 * foreground and wait until hasActivationTask turns false, then read the logged recheckBatch
 * calls. Time moves only when a test changes the fixture's clock, so the limits can be tested to
 * the second.
 */
#include "tests/coordinator/CoordinatorFixture.h"

#include <QTest>

using namespace kippet;
using kippet::testsupport::CoordinatorFixture;
using C = WharfenKippetCoordinator;


namespace {

using Offset = std::optional<qint64>; // seconds from the fixture's "now"

// Upper case on purpose: recorded attempts are keyed by the lower-case id, so the tests also show
// that the case of an id makes no difference.
const QString batchID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// An offset of 0 is a real time, the clock's own; only an empty offset leaves the field unset.
std::optional<QString> stamp(const QDateTime &now, Offset offset)
{
    if (!offset)
        return std::nullopt;
    return datetime::formatInternetDateTime(now.addSecs(*offset), true);
}

// The end is the only time set here. checkedAt stays unset, so such a batch counts as never
// checked until a test fills it in.
WharfenAppleBatchVerification batch(const QDateTime &now, Offset end, const QString &id = batchID)
{
    WharfenAppleBatchVerification b;
    b.scope = QStringLiteral("batchMetadata");
    b.status = QStringLiteral("activating");
    b.batchId = id;
    b.activationEndsAt = stamp(now, end);
    return b;
}

WharfenPromoPool offer(const QString &id, const QList<WharfenAppleBatchVerification> &batches)
{
    WharfenPromoPool pool;
    pool.id = id;
    WharfenAppleOfferVerification verification;
    verification.scope = QStringLiteral("batchMetadata");
    verification.batches = batches;
    pool.appleVerification = verification;
    return pool;
}

} // namespace

// Each test builds its own fixture, with its own temporary store, so attempts saved by one test
// can't delay a batch in another.
class ActivationRecheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void due_data();
    void due();
    void recordingAttempts();
    void runStopsAfterTwoRequests_data();
    void runStopsAfterTwoRequests();
    void overdueBatchOncePerForegroundPeriod();
    void leavingForegroundStopsRun();
};

void ActivationRecheckTest::due_data()
{
    QTest::addColumn<Offset>("end");
    QTest::addColumn<QString>("status");
    QTest::addColumn<Offset>("checkedAt");
    QTest::addColumn<Offset>("attemptedAt");
    QTest::addColumn<Offset>("deadlineAttempted");
    QTest::addColumn<bool>("expected");
    const Offset none;
    const QString activating = QStringLiteral("activating");
    const QString active = QStringLiteral("active");
    // These two rows fix the edge of the window: a batch becomes due once its end is 3900 s ahead
    // or nearer, and at 3901 s it is still too early.
    QTest::newRow("end 3901 s ahead") << Offset(3901) << activating << none << none << none << false;
    QTest::newRow("end 3900 s ahead") << Offset(3900) << activating << none << none << none << true;
    // Attempts and checks both count as touching the batch, and 300 s must pass after the last
    // one: 299 s holds it back, 300 s doesn't.
    QTest::newRow("ahead, touched 299 s ago") << Offset(3900) << activating << none << Offset(-299) << none << false;
    QTest::newRow("ahead, checked 300 s ago") << Offset(3900) << activating << Offset(-300) << none << none << true;
    // The end having been reached outranks the 300 s spacing once: the attempt 100 s ago came
    // before the end, so it says nothing about the result.
    QTest::newRow("at the end, attempted 100 s before") << Offset(0) << activating << none << Offset(-100) << none
                                                        << true;
    // With the end already attempted, the spacing applies again: 200 s is too soon, while the next
    // row's 300 s is enough.
    QTest::newRow("deadline attempt 200 s ago") << Offset(-200) << activating << none << Offset(-200) << Offset(-200)
                                                << false;
    QTest::newRow("deadline attempt 300 s ago") << Offset(-300) << activating << none << Offset(-300) << Offset(-300)
                                                << true;
    // The deadline on record is 700 s ago but the batch now ends at 0, so the attempt belonged to
    // an earlier end and the new one still gets its own.
    QTest::newRow("end moved later") << Offset(0) << activating << none << Offset(-100) << Offset(-700) << true;
    // An active batch needs one check made at or after its end. Here check and end are both 1000 s
    // ago, so it is done; a check one second earlier, as in the next row, leaves it due.
    QTest::newRow("active, checked at the end") << Offset(-1000) << active << Offset(-1000) << none << none << false;
    QTest::newRow("active, checked before the end") << Offset(-1000) << active << Offset(-1001) << none << none
                                                    << true;
    // Still lacks a check after its end, but the deadline was attempted and the last attempt is
    // only 100 s old, so it has to wait.
    QTest::newRow("active, checked before, attempted 100 s ago")
        << Offset(-1000) << active << Offset(-1001) << Offset(-100) << Offset(-1000) << false;
    QTest::newRow("7201 s late, never touched") << Offset(-7201) << activating << none << none << none << true;
    QTest::newRow("late, touched 100 s ago") << Offset(-8000) << activating << none << Offset(-100) << Offset(-7000)
                                             << false;
    // The end is left unset here, and without an end there is nothing to measure against, so the
    // batch is not due.
    QTest::newRow("unreadable end") << none << activating << none << none << none << false;
    QTest::newRow("inactive") << Offset(100) << QStringLiteral("inactive") << none << none << none << false;
    QTest::newRow("expired") << Offset(100) << QStringLiteral("expired") << none << none << none << false;
}

void ActivationRecheckTest::due()
{
    QFETCH(Offset, end);
    QFETCH(QString, status);
    QFETCH(Offset, checkedAt);
    QFETCH(Offset, attemptedAt);
    QFETCH(Offset, deadlineAttempted);
    QFETCH(bool, expected);
    CoordinatorFixture f;
    auto b = batch(f.clock, end);
    b.status = status;
    b.checkedAt = stamp(f.clock, checkedAt);
    // The attempt must be on disk before signedIn, because the coordinator loads its preferences
    // when it gets the session. A row without attemptedAt saves no file, and its deadline column
    // would be ignored.
    if (attemptedAt) {
        WharfenKippetPreferences preferences;
        std::optional<QDateTime> deadline;
        if (deadlineAttempted)
            deadline = f.clock.addSecs(*deadlineAttempted);
        preferences.activationAttempts.insert(batchID.toLower(), {f.clock.addSecs(*attemptedAt), deadline});
        coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
    }
    auto c = f.signedIn();
    QCOMPARE(c->shouldRecheckActivation(b, f.clock), expected);
}

void ActivationRecheckTest::recordingAttempts()
{
    CoordinatorFixture f;
    auto c = f.make();
    const auto b = batch(f.clock, 0);
    // Without a session there is no account to save the attempt for, so recording is refused with
    // CancelledError.
    QVERIFY_THROWS_EXCEPTION(CancelledError, c->recordActivationAttempt(b, f.clock));
    c->updateSession(f.fake.session());
    const QString key = batchID.toLower();
    const QDateTime end = f.clock;

    // One second before the end only the attempt time is stored; an attempt at the end itself also
    // stores that end as the deadline attempted.
    c->recordActivationAttempt(b, end.addSecs(-1));
    QCOMPARE(c->state().activationAttempts.value(key), (WharfenActivationAttempt{end.addSecs(-1), std::nullopt}));
    c->recordActivationAttempt(b, end);
    QCOMPARE(c->state().activationAttempts.value(key), (WharfenActivationAttempt{end, end}));
    // A later attempt before the end keeps the deadline already attempted.
    c->recordActivationAttempt(b, end.addSecs(-1));
    QCOMPARE(c->state().activationAttempts.value(key).deadlineAttempted, end);
    // Recording also writes to disk: a fresh load has to equal the state in memory.
    QCOMPARE(coordinator::loadKippetPreferences(f.fake.session(), f.store), c->state());

    // The limit is exclusive: exactly activationOverdueSeconds after the end is not yet overdue,
    // one second more is.
    c->recordActivationAttempt(b, end.addSecs(C::activationOverdueSeconds));
    QVERIFY(c->overdueActivationAttempts().isEmpty());
    c->recordActivationAttempt(b, end.addSecs(C::activationOverdueSeconds + 1));
    QCOMPARE(c->overdueActivationAttempts(), QSet<QString>{key});
    // The coordinator has been in the background so far, so it must enter the foreground before
    // leaving it is a real change. Leaving clears the overdue set.
    c->setForeground(true);
    c->setForeground(false);
    QVERIFY(c->overdueActivationAttempts().isEmpty());
}

void ActivationRecheckTest::runStopsAfterTwoRequests_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("calls");
    // The answers are added up and the run ends once they reach two: 1 + 1 stops after two calls,
    // a single 2 after one. Answers of 0 use up nothing, so all four due batches are asked.
    QTest::newRow("1 and 1") << QList<int>{1, 1, 1, 1} << 2;
    QTest::newRow("0 each time") << QList<int>{0, 0, 0, 0} << 4;
    QTest::newRow("0, 1, 0, 1") << QList<int>{0, 1, 0, 1} << 4;
    QTest::newRow("2 at once") << QList<int>{2, 0, 0, 0} << 1;
}

void ActivationRecheckTest::runStopsAfterTwoRequests()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, calls);
    CoordinatorFixture f;
    const QDateTime now = f.clock;
    auto p1 = CoordinatorFixture::app("p1", "One");
    // 600 s ahead is inside the 3900 s window and 9000 s is outside. The long id appears in lower
    // case under o2 and in upper case under o3, to be recognised as one batch.
    p1.offers = {offer("o1", {batch(now, 600, "101"), batch(now, 600, "102")}),
                 offer("o2", {batch(now, 600, batchID.toLower()), batch(now, 9000, "103")})};
    auto p2 = CoordinatorFixture::app("p2", "Two");
    p2.offers = {offer("o3", {batch(now, 600, batchID), batch(now, -100, "104")})};
    f.products = {p1, p2};
    f.recheckAnswers.assign(answers.begin(), answers.end());
    // QVERIFY in a lambda returns from the lambda only: a fifth call marks the test as failed but
    // doesn't stop the run.
    f.duringRecheck = [&] { QVERIFY(f.rechecks.size() <= 4); };

    auto c = f.signedIn();
    c->setForeground(true);
    QTRY_VERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), calls);
    // Order of the list; the id under two offers is asked once, as written
    // where it was first seen; the batch 9000 s ahead is never due.
    const QList<std::pair<QString, QString>> order = {{"o1", "101"}, {"o1", "102"},
                                                      {"o2", batchID.toLower()}, {"o3", "104"}};
    for (int i = 0; i < calls; ++i) {
        QCOMPARE(f.rechecks.at(i).offerID, order.at(i).first);
        QCOMPARE(f.rechecks.at(i).batchID, order.at(i).second);
        QCOMPARE(f.rechecks.at(i).at, now);
    }
    QCOMPARE(f.rechecks.first().productID, QStringLiteral("p1"));
    QVERIFY(!c->recheckingActivation());
}

void ActivationRecheckTest::overdueBatchOncePerForegroundPeriod()
{
    CoordinatorFixture f;
    auto p1 = CoordinatorFixture::app("p1", "One");
    // 8000 s past its end and never touched, so it is due the first time.
    const auto late = batch(f.clock, -8000);
    p1.offers = {offer("o1", {late})};
    f.products = {p1};
    // Declared before the callback, which captures it by reference, and assigned before the
    // foreground starts a run, so the callback never meets a null pointer.
    std::unique_ptr<C> c;
    // The sync controller records each attempt before it asks the service.
    f.duringRecheck = [&] {
        QVERIFY(c->recheckingActivation());
        c->recordActivationAttempt(late, f.rechecks.last().at);
    };
    c = f.signedIn();
    c->setForeground(true);
    QTRY_VERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), 1);

    // 600 s is more than the 300 s spacing, so the age of the last attempt can't be what holds
    // back a second request.
    f.advance(600);
    c->scheduleStartupWork();
    QTRY_VERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), 1);

    // Leaving the foreground forgets the overdue attempts, so the batch gets one more request in
    // the new period.
    c->setForeground(false);
    c->setForeground(true);
    QTRY_VERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), 2);
}

void ActivationRecheckTest::leavingForegroundStopsRun()
{
    CoordinatorFixture f;
    auto p1 = CoordinatorFixture::app("p1", "One");
    p1.offers = {offer("o1", {batch(f.clock, 600, "101"), batch(f.clock, 600, "102")})};
    f.products = {p1};
    // Answers of 0 don't count towards the limit of two, so only the loss of the foreground can
    // end this run before batch 102.
    f.recheckAnswers = {0, 0};
    std::unique_ptr<C> c;
    f.duringRecheck = [&] { c->setForeground(false); };
    c = f.signedIn();
    c->setForeground(true);
    QTRY_VERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), 1);
    QVERIFY(!c->recheckingActivation());

    // Not in the foreground, or not usable: nothing starts.
    f.duringRecheck = nullptr;
    // Batch 102 was never asked about and is still due, so it is the missing foreground, and below
    // the unusable app, that keeps a run from starting.
    c->startActivationRecheck();
    QVERIFY(!c->hasActivationTask());
    f.usable = false;
    c->setForeground(true);
    c->startActivationRecheck();
    QVERIFY(!c->hasActivationTask());
    QCOMPARE(f.rechecks.size(), 1);
}

// QTRY_VERIFY needs an event loop for the coordinator's tasks to finish; the guiless main gives
// one without a display.
QTEST_GUILESS_MAIN(ActivationRecheckTest)
#include "tst_activationrecheck.moc"
