// What queued completions and saved copies mean for the codes held on this
// device, and the counts and lists of what it still owes the service.

#include "platform/Uuid.h"
#include "tests/sync/HandoutTestData.h"

#include <QTest>

using namespace kippet;
using namespace kippet::synctest;

using OptionalState = std::optional<QString>;

// Each test builds its own SyncFixture or works on plain values, so no state passes from one test
// or data row to the next. The controller is filled through its setters or signedInHere and then
// asked a question, and no test here sends a request.
class HandoutStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stateAfterCompletion_data();
    void stateAfterCompletion();
    void openMasterCopy_data();
    void openMasterCopy();
    void returnOfOneHandoff();
    void outboxCounts();
    void unlistedBanksNeedAReadyAccount_data();
    void unlistedBanksNeedAReadyAccount();
    void unlistedBanksKeepReservedCodesOfUnlistedOffers();
};

// Each row asks about the code c. The queue is searched for an entry that lists it, and that
// entry's action decides the state, whatever the state was before.
void HandoutStateTest::stateAfterCompletion_data()
{
    QTest::addColumn<PendingCompletions>("queue");
    QTest::addColumn<OptionalState>("before");
    QTest::addColumn<OptionalState>("after");
    const QString release = QStringLiteral("release");
    const OptionalState reserved = QStringLiteral("reserved");
    const OptionalState completed = QStringLiteral("completed");
    const OptionalState released = QStringLiteral("released");
    QTest::newRow("release") << PendingCompletions{completion("h1", {"x", "c"}, release)} << reserved << released;
    // A missing action means completed, even for a code that had no state yet.
    QTest::newRow("no action") << PendingCompletions{completion("h1", {"c"})} << OptionalState() << completed;
    QTest::newRow("complete") << PendingCompletions{completion("h1", {"c"}, QStringLiteral("complete"))} << reserved
                              << completed;
    // Only release gives released. An action with another name, here hold, counts as a completion.
    QTest::newRow("other action") << PendingCompletions{completion("h1", {"c"}, QStringLiteral("hold"))} << reserved
                                  << completed;
    // The first entry does not list c and is passed over. The second releases it, and the third,
    // which would complete it, no longer matters. An entry is thus chosen by the code it lists,
    // not by its place in the queue.
    QTest::newRow("first listing wins")
        << PendingCompletions{completion("h1", {"a"}), completion("h1", {"c"}, release), completion("h2", {"c"})}
        << reserved << released;
    // An entry for other codes leaves the state as it was, and so does an empty queue, which keeps
    // even a missing state missing.
    QTest::newRow("not listed") << PendingCompletions{completion("h1", {"a", "b"}, release)} << reserved << reserved;
    QTest::newRow("empty queue") << PendingCompletions{} << OptionalState() << OptionalState();
}

void HandoutStateTest::stateAfterCompletion()
{
    QFETCH(PendingCompletions, queue);
    QFETCH(OptionalState, before);
    QFETCH(OptionalState, after);
    const WharfenPromoCode code = promoCode(QStringLiteral("c"), before);
    // The expected code is a copy with one field changed, so the comparison also fails if any
    // other compared field is altered.
    WharfenPromoCode expected = code;
    expected.handoffState = after;
    QCOMPARE(handoffStateAfterCompletion(code, queue), expected);
}

// Each app has two slots: first the message already copied, then the one whose copy is pending. A
// pending message is open in itself, while a copied one is open until it has a usedAt time.
void HandoutStateTest::openMasterCopy_data()
{
    QTest::addColumn<MasterCopies>("copies");
    QTest::addColumn<bool>("open");
    WharfenMasterHandout message;
    message.id = QStringLiteral("M1");
    message.productID = QStringLiteral("app-1");
    WharfenMasterHandout used = message;
    used.usedAt = QDateTime(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);
    const QString app = QStringLiteral("app-1");
    QTest::newRow("none") << MasterCopies{} << false;
    // The test asks about app-1 in every row, so a message kept for app-2 must not count.
    QTest::newRow("other app") << MasterCopies{{QStringLiteral("app-2"), {message, std::nullopt}}} << false;
    QTest::newRow("empty state") << MasterCopies{{app, {}}} << false;
    QTest::newRow("pending copy") << MasterCopies{{app, {std::nullopt, message}}} << true;
    // The used copy in the first slot must not hide the pending one in the second.
    QTest::newRow("pending beside a used copy") << MasterCopies{{app, {used, message}}} << true;
    QTest::newRow("copied, not marked") << MasterCopies{{app, {message, std::nullopt}}} << true;
    QTest::newRow("copied and marked used") << MasterCopies{{app, {used, std::nullopt}}} << false;
}

void HandoutStateTest::openMasterCopy()
{
    QFETCH(MasterCopies, copies);
    QFETCH(bool, open);
    SyncFixture f;
    f.controller->setMasterCopies(copies);
    QCOMPARE(f.controller->hasOpenMasterCopy(QStringLiteral("app-1")), open);
}

// Builds the release record for what is left of one handoff. Of the eight codes, gone is deleted,
// done is completed, back is released, deleting waits in a queued deletion and queued is passed in
// as already queued. That leaves c, a and b.
void HandoutStateTest::returnOfOneHandoff()
{
    SyncFixture f;
    WharfenHandoff h = handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {});
    // c has no state and still has to be returned: a missing state counts as held, just like
    // reserved. The ids are out of order on purpose, to show the sorting.
    h.codes = {promoCode("c", std::nullopt), promoCode("gone", "reserved"), promoCode("a", "reserved"),
               promoCode("done", "completed"), promoCode("deleting", "reserved"), promoCode("queued", std::nullopt),
               promoCode("b", "reserved"), promoCode("back", "released")};
    h.deletedCodeIds = QList<QString>{QStringLiteral("gone")};
    f.controller->setHandoffs({h});
    // The deletion is known only to the controller, not to the handoff, so both sources have to be
    // consulted.
    f.controller->setPendingDeletions(
        {codeDeletion(QStringLiteral("D1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"deleting"})});

    const std::optional<WharfenPendingCompletion> release =
        f.controller->handoffCodeRecords(h, TextSet{QStringLiteral("queued")});
    QVERIFY(release);
    // The ids come out sorted, not in the handoff's order of c, a, b.
    QCOMPARE(release->codeIDs, (QList<QString>{"a", "b", "c"}));
    QCOMPARE(release->action, std::optional(QStringLiteral("release")));
    QCOMPARE(release->productID, QStringLiteral("app-1"));
    QCOMPARE(release->handoffID, QStringLiteral("h1"));
    QVERIFY(uuid::isUuidText(release->id));
    QCOMPARE(release->id, release->id.toUpper());
    // Each call makes a record with a new id, even for the same handoff, so a caller must keep the
    // record it got instead of building it again to find its id.
    QVERIFY(f.controller->handoffCodeRecords(h, TextSet{})->id != release->id);

    // Nothing left once every remaining code is queued.
    QCOMPARE(f.controller->handoffCodeRecords(h, TextSet{"a", "b", "c", "queued"}), std::nullopt);
}

void HandoutStateTest::outboxCounts()
{
    SyncFixture f;
    QCOMPARE(f.controller->pendingHandouts(), 0);
    QCOMPARE(f.controller->pendingReturns(), 0);
    // The counts are of codes, not entries. The complete entry gives 3 and the one without an
    // action 1, together 4 handouts, while the release entry gives 2 returns.
    f.controller->setPending({completion("h1", {"a", "b", "c"}, QStringLiteral("complete")),
                              completion("h2", {"d", "e"}, QStringLiteral("release")), completion("h3", {"f"})});
    QCOMPARE(f.controller->pendingHandouts(), 4);
    QCOMPARE(f.controller->pendingReturns(), 2);
}

// Each row names one condition that must empty the list on its own.
void HandoutStateTest::unlistedBanksNeedAReadyAccount_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("signed out") << QStringLiteral("signed out");
    QTest::newRow("live list not loaded") << QStringLiteral("not loaded");
    QTest::newRow("unreadable snapshot") << QStringLiteral("storage error");
}

void HandoutStateTest::unlistedBanksNeedAReadyAccount()
{
    QFETCH(QString, situation);
    SyncFixture f;
    signedInHere(f, {}, {handoff(QStringLiteral("h1"), QStringLiteral("gone-app"), QStringLiteral("offer-1"), {"a"})});
    // The bank is listed while the account is ready, since the live list has no apps at all.
    // Without this check the empty result below could come from a poor setup instead of the
    // condition under test.
    QCOMPARE(f.controller->unlistedBanks().size(), 1);
    if (situation == QLatin1String("signed out"))
        f.controller->setSession(std::nullopt);
    else if (situation == QLatin1String("not loaded"))
        f.controller->setHasLoadedCatalog(false);
    else
        f.controller->setOfflineStorageError(QStringLiteral("unreadable"));
    QCOMPARE(f.controller->unlistedBanks(), Handoffs{});
}

// Four handoffs cover the cases: one still offered, one whose app is live but whose offer is not,
// one with an unlisted app and codes in mixed states, and one with an unlisted app and nothing
// left to hand back.
void HandoutStateTest::unlistedBanksKeepReservedCodesOfUnlistedOffers()
{
    SyncFixture f;
    const WharfenHandoff listed = handoff("listed", "app-1", "offer-1", {"l1"});
    // The app alone does not make a handoff listed. app-1 is live, but it does not have offer-9,
    // so this handoff is kept with both codes.
    const WharfenHandoff removedOffer = handoff("removed-offer", "app-1", "offer-9", {"r1", "r2"});
    WharfenHandoff mixed = handoff("mixed", "gone-app", "offer-1", {});
    mixed.codes = {promoCode("m1", "completed"), promoCode("m2", std::nullopt), promoCode("m3", "released"),
                   promoCode("m4", "reserved"), promoCode("m5", "reserved")};
    // Completed and released codes are dropped, which leaves this handoff empty, and an empty
    // handoff is left out altogether.
    WharfenHandoff finished = handoff("finished", "gone-app", "offer-2", {});
    finished.codes = {promoCode("f1", "completed"), promoCode("f2", "released")};
    signedInHere(f, {liveApp(QStringLiteral("app-1"))}, {listed, removedOffer, mixed, finished});
    // m5 is reserved like m4, but its queued deletion takes it out of the result.
    f.controller->setPendingDeletions({codeDeletion("D1", "gone-app", "offer-1", {"m5"})});

    // The handoff comes back as a narrowed copy: m1 is completed, m3 released and m5 about to be
    // deleted, so m2 and m4 remain and the other fields stay as they were.
    WharfenHandoff narrowed = mixed;
    narrowed.codes = {promoCode("m2", std::nullopt), promoCode("m4", "reserved")};
    QCOMPARE(f.controller->unlistedBanks(), (Handoffs{removedOffer, narrowed}));
}

QTEST_GUILESS_MAIN(HandoutStateTest)
#include "tst_handoutstate.moc"
