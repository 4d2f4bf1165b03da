// Deleting chosen codes of one offer, or the offer: the preview and its
// checks, the selection checks, the deletion saved before it is sent, the
// reloads after it, and a deletion that survives going offline.

#include "platform/Uuid.h"
#include "tests/sync/DeletionService.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::deletiontest;

// Lets the preview type travel in test data columns, which hold their values by meta type. It has
// to stand at global scope, because it specialises a Qt template, and before the first addColumn()
// that names the type.
Q_DECLARE_METATYPE(WharfenDeletionPreview)

namespace {

// The ids are distinct, k0 up to k999 for a count of 1000, so a refusal of a long list is due to
// its length and not to repeats.
QStringList manyCodes(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(QStringLiteral("k%1").arg(i));
    return ids;
}

} // namespace

// Every test has its own DeletionFixture. Its service part records requests, counts how often each
// code was deleted, and offers the hooks onPreview and onDeletion, which run while a request is
// being handled; f.saved() gives the stored snapshot to set against the controller's memory.
class CodeDeletionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void previewChecks_data();
    void previewChecks();
    void previewIsDroppedAfterSignOut();
    void selectionChecks_data();
    void selectionChecks();
    void deletionIsSavedSentAndReloaded_data();
    void deletionIsSavedSentAndReloaded();
    void refusedBeforeAnythingIsQueued_data();
    void refusedBeforeAnythingIsQueued();
    void deletionSurvivesGoingOffline();
    void reloadFailureAfterAConfirmedDeletion();
};

void CodeDeletionTest::previewChecks_data()
{
    QTest::addColumn<WharfenDeletionPreview>("answer");
    QTest::addColumn<bool>("accepted");
    WharfenDeletionPreview p = preview(app, offer, manyCodes(1000));
    QTest::newRow("1000 codes") << p << true;
    // The two emptied fields are treated differently: updatedAt may be missing, but revision is
    // required, since a deletion sends it back as expectedRevision.
    WharfenDeletionPreview noDate = preview(app, offer, {"c1"});
    noDate.updatedAt.clear();
    QTest::newRow("no updatedAt") << noDate << true;
    QTest::newRow("1001 codes") << preview(app, offer, manyCodes(1001)) << false;
    WharfenDeletionPreview noRevision = preview(app, offer, {"c1"});
    noRevision.revision.clear();
    QTest::newRow("no revision") << noRevision << false;
    QTest::newRow("another offer") << preview(app, QStringLiteral("offer-2"), {"c1"}) << false;
    QTest::newRow("another app") << preview(QStringLiteral("app-2"), offer, {"c1"}) << false;
    QTest::newRow("a code twice") << preview(app, offer, {"c1", "c2", "c1"}) << false;
}

void CodeDeletionTest::previewChecks()
{
    QFETCH(WharfenDeletionPreview, answer);
    QFETCH(bool, accepted);
    DeletionFixture f;
    // The device knows only c1, yet the row with 1000 codes passes: a preview is checked for its
    // own consistency and its ids, not against the codes on show.
    f.showApp(app, {{offer, {"c1"}}});
    f.service.previews().answer(FakeWharfenService::json(QJsonObject{{"preview", json::encode(answer)}}));

    const std::optional<WharfenDeletionPreview> result = await(f.controller->previewDeletion(app, offer));
    const FakeWharfenService::Call request = f.service.previews().calls().value(0);
    QCOMPARE(request.params["productId"], app);
    QCOMPARE(request.params["offerId"], offer);
    QCOMPARE(request.query.queryItemValue("deviceId"), f.store.deviceID);
    QVERIFY(!f.controller->isWorking());
    if (accepted) {
        QCOMPARE(result, std::optional(answer));
        QCOMPARE(f.controller->errorMessage(), std::nullopt);
    } else {
        QCOMPARE(result, std::nullopt);
        QCOMPARE(f.controller->errorMessage(), std::optional(DeletionFixture::unreadableAnswerMessage()));
    }
}

void CodeDeletionTest::previewIsDroppedAfterSignOut()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1"}}});
    // Signs out while the preview request is being handled, so the reply arrives for a session
    // that has ended.
    f.service.onPreview = [&](const FakeWharfenService::Call &) { f.controller->signOut(); };

    QCOMPARE(await(f.controller->previewDeletion(app, offer)), std::nullopt);
    QCOMPARE(f.service.previews().count(), 1);
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QVERIFY(!f.controller->isWorking());
}

void CodeDeletionTest::selectionChecks_data()
{
    QTest::addColumn<WharfenDeletionPreview>("shown");
    QTest::addColumn<QStringList>("codeIDs");
    QTest::addColumn<bool>("deleteOffer");
    QTest::addColumn<bool>("includeDeviceReservations");
    QTest::addColumn<bool>("accepted");

    const WharfenDeletionPreview plain = preview(app, offer, {"c1", "c2", "c3"});
    WharfenDeletionPreview guarded = plain;
    guarded.protectedCodeIds = QStringList{"c2"};
    WharfenDeletionPreview limited = plain;
    limited.selectionLimited = true;
    // Three codes listed out of five: the caller has not seen them all, so the offer as a whole
    // may not be deleted.
    limited.total = 5;
    WharfenDeletionPreview heldOffer = plain;
    heldOffer.canDeleteOffer = false;

    QTest::newRow("two codes") << plain << QStringList{"c3", "c1"} << false << false << true;
    // The refused rows that are not about reservations switch them on, so that a missing
    // permission cannot be the cause.
    QTest::newRow("nothing chosen") << plain << QStringList{} << false << true << false;
    QTest::newRow("a code twice") << plain << QStringList{"c1", "c1"} << false << true << false;
    QTest::newRow("a code not shown") << plain << QStringList{"c1", "c9"} << false << true << false;
    // This pair shows the flag at work: c2 is protected, refused without includeDeviceReservations
    // and accepted with it.
    QTest::newRow("protected, without reservations") << guarded << QStringList{"c2"} << false << false << false;
    QTest::newRow("protected, with reservations") << guarded << QStringList{"c2"} << false << true << true;
    // Deleting the offer needs each listed code chosen, in whatever order; leaving out c3 in the
    // next row is enough for a refusal.
    QTest::newRow("offer, every code") << plain << QStringList{"c2", "c3", "c1"} << true << false << true;
    QTest::newRow("offer, all but one") << plain << QStringList{"c1", "c2"} << true << true << false;
    QTest::newRow("offer, limited selection") << limited << QStringList{"c1", "c2", "c3"} << true << true << false;
    // A false canDeleteOffer is not final: includeDeviceReservations overrides it when all codes
    // are chosen.
    QTest::newRow("offer held elsewhere") << heldOffer << QStringList{"c1", "c2", "c3"} << true << false << false;
    QTest::newRow("offer held elsewhere, with reservations")
        << heldOffer << QStringList{"c1", "c2", "c3"} << true << true << true;
    // An empty selection is refused for codes but valid here, because it equals the complete list
    // of an offer that has none.
    QTest::newRow("offer without codes") << preview(app, offer, {}) << QStringList{} << true << false << true;
}

void CodeDeletionTest::selectionChecks()
{
    QFETCH(WharfenDeletionPreview, shown);
    QFETCH(QStringList, codeIDs);
    QFETCH(bool, deleteOffer);
    QFETCH(bool, includeDeviceReservations);
    QFETCH(bool, accepted);
    DeletionFixture f;
    f.showApp(app, {{offer, shown.codeIds}});

    const bool confirmed =
        await(f.controller->deleteSelectedCodes(shown, codeIDs, deleteOffer, includeDeviceReservations));
    QCOMPARE(confirmed, accepted);
    QVERIFY(!f.controller->isWorking());
    // Empty in both outcomes, for different reasons: a refused selection was never queued, an
    // accepted one was confirmed and removed.
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    if (!accepted) {
        QCOMPARE(f.controller->errorMessage(), std::optional(WharfenSyncController::staleCodeSelectionMessage));
        QCOMPARE(f.fake.calls().size(), 0);
        QVERIFY(f.saved()->deletions.isEmpty());
        return;
    }
    const QList<FakeWharfenService::Call> sent = f.deletionCalls();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(stringList(sent[0].json["codeIds"]), codeIDs); // the caller's order
    // The key is present only when the flag is true; a false flag is left out instead of being
    // sent.
    QCOMPARE(sent[0].json.contains("includeDeviceReservations"), includeDeviceReservations);
    // The offer id is part of the path only when the offer itself goes; otherwise the parameter is
    // absent and value() returns an empty string.
    QCOMPARE(sent[0].params.value("offerId"), deleteOffer ? offer : QString());
}

void CodeDeletionTest::deletionIsSavedSentAndReloaded_data()
{
    QTest::addColumn<std::optional<qint64>>("bankSyncVersion");
    QTest::addColumn<int>("savedCodeReloads");
    // Whether saved codes are reloaded depends on the list version: 0 is treated like having no
    // list, while 1 brings one reload.
    QTest::newRow("no saved-code list") << std::optional<qint64>() << 0;
    QTest::newRow("saved-code list version 0") << std::optional<qint64>(0) << 0;
    QTest::newRow("saved-code list version 1") << std::optional<qint64>(1) << 1;
}

void CodeDeletionTest::deletionIsSavedSentAndReloaded()
{
    QFETCH(std::optional<qint64>, bankSyncVersion);
    QFETCH(int, savedCodeReloads);
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2", "c3"}}});
    f.service.bankSyncVersion = bankSyncVersion;
    f.controller->setBankSyncVersion(bankSyncVersion);
    std::optional<WharfenOfflineSnapshot> savedWhenSent;
    // Reads the store at the moment the deletion reaches the service, which is how the order of
    // saving before sending is proved.
    f.service.onDeletion = [&](const FakeWharfenService::Call &) { savedWhenSent = f.saved(); };

    const std::optional<WharfenDeletionPreview> shown = await(f.controller->previewDeletion(app, offer));
    QVERIFY(shown);
    QVERIFY(await(f.controller->deleteSelectedCodes(*shown, {"c2", "c1"}, false, true)));

    // The record on the wire is the one saved before it went out.
    QVERIFY(savedWhenSent);
    QCOMPARE(savedWhenSent->deletions.size(), 1);
    const WharfenPendingDeletion queued = savedWhenSent->deletions.first();
    QVERIFY(uuid::isUuidText(queued.id));
    QCOMPARE(queued.codeIDs, (QList<QString>{"c2", "c1"}));
    QCOMPARE(queued.expectedRevision, QStringLiteral("rev-1"));
    QCOMPARE(queued.expectedUpdatedAt, shown->updatedAt);
    QCOMPARE(queued.offerName, shown->offerName);
    QCOMPARE(queued.includeDeviceReservations, std::optional(true));
    const FakeWharfenService::Call sent = f.deletionCalls().value(0);
    QCOMPARE(sent.json["requestId"].toString(), queued.id);
    QCOMPARE(sent.json["expectedRevision"].toString(), QStringLiteral("rev-1"));

    QCOMPARE(f.service.timesDeleted, (QMap<QString, int>{{"c1", 1}, {"c2", 1}}));
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    // Once confirmed, the record leaves the snapshot as well; otherwise the next start would find
    // it and send it again.
    QVERIFY(f.saved()->deletions.isEmpty());
    QCOMPARE(f.service.catalog().count(), 1);
    QCOMPARE(f.service.savedCodes().count(), savedCodeReloads);
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
}

void CodeDeletionTest::refusedBeforeAnythingIsQueued_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::newRow("another operation running") << "working" << std::optional<QString>();
    QTest::newRow("not ready") << "not ready" << std::optional<QString>();
    QTest::newRow("an earlier deletion queued")
        << "queued" << std::optional(WharfenSyncController::previousDeletionMessage);
    QTest::newRow("outbox cannot be sent") << "outbox" << std::optional(QStringLiteral("Try again later."));
    // The text "any" is never compared; this row only demands that some message is set.
    QTest::newRow("snapshot cannot be written") << "store" << std::optional<QString>(QStringLiteral("any"));
}

void CodeDeletionTest::refusedBeforeAnythingIsQueued()
{
    QFETCH(QString, situation);
    QFETCH(std::optional<QString>, message);
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2"}}});
    // A complete record for c2, while the test asks to delete c1: a queued deletion blocks a new
    // one even if they share no code.
    const WharfenPendingDeletion earlier{QStringLiteral("5E0C4B2A-9D8F-4E7A-B6C5-1A2B3C4D5E6F"), app, offer,
                                         QStringLiteral("Offer"), {"c2"}, "t", "rev-1", false, std::nullopt};
    if (situation == "working")
        f.controller->setIsWorking(true);
    if (situation == "not ready")
        f.controller->setHasLoadedCatalog(false);
    if (situation == "queued") {
        f.controller->setPendingDeletions({earlier});
        f.controller->persistOfflineState();
    }
    // An unsent handoff must go out before a deletion. Its 503 stops the deletion, and the
    // service's own text becomes the message.
    if (situation == "outbox") {
        f.controller->setPending({{QStringLiteral("P1"), app, QStringLiteral("h1"), {"c9"}, std::nullopt}});
        f.controller->persistOfflineState();
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/{action}"))
            .byDefault(FakeWharfenService::failure(503, "unavailable", "Try again later."));
    }
    // Taken after the situation is set up and before the store is broken. Comparing bytes shows
    // that a refused call leaves the whole snapshot as it was, including the earlier deletion or
    // the unsent handoff.
    const QByteArray before = json::encodeBytes(*f.saved());
    if (situation == "store")
        f.breakStore();

    QVERIFY(!await(f.controller->deleteSelectedCodes(preview(app, offer, {"c1", "c2"}), {"c1"}, false, true)));
    QCOMPARE(f.deletionCalls().size(), 0);
    if (situation != "store")
        QCOMPARE(json::encodeBytes(*f.saved()), before);
    QCOMPARE(f.controller->pendingDeletions().size(), situation == "queued" ? 1 : 0);
    // The flag set by the other operation must survive; a refused call may not clear it.
    QCOMPARE(f.controller->isWorking(), situation == "working");
    if (situation == "store")
        QVERIFY(f.controller->errorMessage().has_value());
    else
        QCOMPARE(f.controller->errorMessage(), message);
}

void CodeDeletionTest::deletionSurvivesGoingOffline()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2", "c3"}}});
    const std::optional<WharfenDeletionPreview> shown = await(f.controller->previewDeletion(app, offer));
    QVERIFY(shown);

    f.service.reach = Reach::offline;
    QVERIFY(!await(f.controller->deleteSelectedCodes(*shown, {"c1", "c3"}, false, true)));
    QVERIFY(f.controller->errorMessage().has_value());
    // The false result means not confirmed, not discarded: the record stays queued in memory and
    // in the snapshot.
    QCOMPARE(f.controller->pendingDeletions().size(), 1);
    QCOMPARE(f.saved()->deletions, f.controller->pendingDeletions());

    // Another deletion waits for this one; a new start finds it and the
    // next sync sends it once.
    QVERIFY(!await(f.controller->deleteSelectedCodes(*shown, {"c2"}, false, true)));
    QCOMPARE(f.controller->errorMessage(), std::optional(WharfenSyncController::previousDeletionMessage));
    // After the restart the record can only come from the stored snapshot.
    f.restart();
    QCOMPARE(f.controller->pendingDeletions().size(), 1);
    f.service.reach = Reach::answers;
    await(f.controller->syncCycle());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    QVERIFY(f.saved()->deletions.isEmpty());
    QCOMPARE(f.service.timesDeleted, (QMap<QString, int>{{"c1", 1}, {"c3", 1}}));
}

void CodeDeletionTest::reloadFailureAfterAConfirmedDeletion()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1"}}});
    f.service.bankSyncVersion = 1;
    // Version 1 would normally bring a saved-code reload, so the zero count below is a real skip.
    f.controller->setBankSyncVersion(1);
    // Failing three times covers repeated attempts at the list, so a retry does not hide the
    // failure.
    for (int attempt = 0; attempt < 3; ++attempt)
        f.service.catalog().answer(FakeWharfenService::failure(503, "unavailable", "The list is resting."));

    // True in spite of the failed reload: the result tells whether the deletion was confirmed,
    // while errorMessage() carries the reload's problem.
    QVERIFY(await(f.controller->deleteSelectedCodes(preview(app, offer, {"c1"}), {"c1"}, false, true)));
    QCOMPARE(f.controller->errorMessage(), std::optional(QStringLiteral("The list is resting.")));
    QCOMPARE(f.service.savedCodes().count(), 0); // skipped after the failed list reload
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    QVERIFY(!f.controller->isWorking());
}

QTEST_GUILESS_MAIN(CodeDeletionTest)
#include "tst_codedeletion.moc"
