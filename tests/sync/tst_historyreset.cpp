/*
 * Runs the controller's import history reset against the fake service and a store on disk. Without
 * a saved request, a run reads the history, saves a new id with the generation it read, and only
 * then posts the reset. With one, it posts that same request again and skips the read. A confirmed
 * answer drops the histories in memory, saves that, removes the request file and reads the live
 * list. A failure that leaves the outcome open keeps the file for the next run, while a 409 with
 * history_changed discards it.
 */
#include "api/records/ImportHistoryRecords.h"
#include "platform/Uuid.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString historyPath = FakeWharfenService::promo(QStringLiteral("/import-history"));
const QString resetPath = FakeWharfenService::promo(QStringLiteral("/import-history/reset"));
// Written in upper case and with letters in it, so that its lower-case form is a different text
// and the tests can tell whether case matters.
const QString savedID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
constexpr qint64 largest = std::numeric_limits<qint64>::max();

// Without a count the product has no history at all, which is not the same as a history with zero
// used codes. The generation is 4, the same number the tests save as the expected one.
WharfenPromoProduct appWithHistory(const QString &id, std::optional<qint64> usedCodes)
{
    WharfenPromoProduct product = app(id, {offer("o0")});
    if (usedCodes)
        product.importHistory = WharfenImportHistory{4, *usedCodes, {}};
    return product;
}

// The id, the applied generation and the history's own generation are separate arguments, so a
// test can make any one of them disagree with the request.
QJsonObject resetAnswer(const QString &requestID, qint64 applied, qint64 historyGeneration)
{
    return QJsonObject{{"requestId", requestID},
                       {"history", QJsonObject{{"generation", historyGeneration}, {"usedCodeCount", 0}}},
                       {"appliedGeneration", applied},
                       {"replayed", false}};
}

// Signed in and ready: two apps that remember 3 + 4 used codes, one without
// a history. The live list read answers the apps with a fresh history.
struct ResetFixture : CycleFixture {
    // The route references below are already bound when this body runs, because members are
    // initialised before it. They can use fake in turn because it belongs to the base, which is
    // built before them.
    ResetFixture()
    {
        controller->setProducts(
            {appWithHistory("app-1", 3), appWithHistory("app-2", 4), appWithHistory("app-3", std::nullopt)});
        controller->setHasLoadedCatalog(true);
        // The answer has app-1 alone, at generation 5 with no used codes. A reload therefore shows
        // in three ways: one product instead of three, a newer generation, and a remembered count
        // of 0.
        catalog.handle([](const FakeWharfenService::Call &) {
            WharfenPromoProduct fresh = app("app-1", {offer("o0")});
            fresh.importHistory = WharfenImportHistory{5, 0, {}};
            return FakeWharfenService::json(synctest::catalogAnswer({fresh}));
        });
    }

    QString requestFile() const { return store.historyResetURL(session()); }
    std::optional<WharfenImportHistoryResetIntent> savedRequest() const { return store.loadHistoryReset(session()); }
    // Writes to the store directly, past the controller, to stand for a request left by an earlier
    // run.
    void saveRequest(const QString &id, qint64 expected) const
    {
        store.saveHistoryReset(WharfenImportHistoryResetIntent{id, expected}, session());
    }

    FakeWharfenService::Route &history = fake.on("GET", historyPath);
    FakeWharfenService::Route &reset = fake.on("POST", resetPath);
    FakeWharfenService::Route &catalog = fake.on("GET", catalogPath);
};

} // namespace

class HistoryResetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queries();
    void refusedWhileBusy_data();
    void refusedWhileBusy();
    void newRequestIsSavedBeforeItIsSent();
    void savedRequestIsSentUnchanged_data();
    void savedRequestIsSentUnchanged();
    void failures_data();
    void failures();
    void requestNotSavedSendsNothing();
    void historyChangedAfterSignOutIsDropped();
    void confirmedButNotSaved();
    void unreadableRequestBlocks();
};

// The count adds up the histories there are, 3 + 4 = 7, and the app without one adds nothing.
void HistoryResetTest::queries()
{
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    QCOMPARE(c.rememberedUsedCodeCount(), 7);
    QVERIFY(!c.hasSavedHistoryReset());
    // The controller was asked before this and answered no. It must see a file written behind its
    // back, so the answer comes from the store and not from a remembered flag.
    f.saveRequest(savedID, 4);
    QVERIFY(c.hasSavedHistoryReset());
    // Both queries depend on the account, so signing out empties them.
    c.signOut();
    QVERIFY(!c.hasSavedHistoryReset());
    QCOMPARE(c.rememberedUsedCodeCount(), 0);
}

// Each row puts one obstacle in the way of an otherwise ready account, so each has to block the
// reset by itself.
void HistoryResetTest::refusedWhileBusy_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("completion queued") << "completion";
    QTest::newRow("reservation in flight") << "reservation";
    QTest::newRow("deletion queued") << "deletion";
    QTest::newRow("another operation runs") << "working";
    QTest::newRow("live list not loaded") << "not loaded";
    QTest::newRow("offline storage error") << "storage error";
    QTest::newRow("signed out") << "signed out";
}

void HistoryResetTest::refusedWhileBusy()
{
    QFETCH(QString, state);
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    // The fixture must allow a reset to begin with, or a refusal below would prove nothing about
    // the row's state.
    QVERIFY(c.canResetImportHistory());
    // The texts compared here are the values in the state column, not the row names.
    if (state == "completion")
        c.setPending({WharfenPendingCompletion{}});
    if (state == "reservation")
        c.setPendingReservations({{"app-1:o0", WharfenPendingReservation{"ID", 1, 1}}});
    if (state == "deletion")
        c.setPendingDeletions({WharfenPendingDeletion{}});
    if (state == "working")
        c.setIsWorking(true);
    if (state == "not loaded")
        c.setHasLoadedCatalog(false);
    if (state == "storage error")
        c.setOfflineStorageError(QStringLiteral("unreadable"));
    if (state == "signed out")
        c.signOut();

    QVERIFY(!c.canResetImportHistory());
    QVERIFY(!await(c.resetImportHistory()));
    // The fake's whole log is checked, so a refused run must not even read the history.
    QCOMPARE(f.fake.calls().size(), 0);
    // A refused run must leave the working flag alone. In the working row it belongs to another
    // operation and has to stay set, and in the others it must not be left on.
    QCOMPARE(c.isWorking(), state == "working");
}

// No request is saved here, so the run has to read the generation itself and make an id.
void HistoryResetTest::newRequestIsSavedBeforeItIsSent()
{
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    // Generation 0 is a valid reading and must not be taken for a missing one.
    f.history.byDefault(FakeWharfenService::json(QJsonObject{{"history", QJsonObject{{"generation", 0}, {"usedCodeCount", 7}}}}));
    std::optional<WharfenImportHistoryResetIntent> savedWhenSent;
    // The handler looks into the store while the POST is still unanswered. What it finds there was
    // saved before the request went out, which is the order that lets a lost answer be followed
    // up.
    f.reset.handle([&](const FakeWharfenService::Call &call) {
        savedWhenSent = f.savedRequest();
        // The same id in lower case still confirms.
        return FakeWharfenService::json(resetAnswer(call.json["requestId"].toString().toLower(), 1, 1));
    });
    QSignalSpy products(&c, &WharfenSyncController::productsChanged);

    QVERIFY(await(c.resetImportHistory()));
    const QJsonObject body = f.reset.calls().first().json;
    const QString requestID = body["requestId"].toString();
    QVERIFY(uuid::isUuidText(requestID));
    QCOMPARE(body["expectedGeneration"].toInteger(), 0); // the read generation, not plus one
    QCOMPARE(body["confirmation"].toString(), QStringLiteral("RESET IMPORT HISTORY"));
    // The saved id and generation must be the ones sent, since a later run repeats the request
    // from this file alone.
    QCOMPARE(savedWhenSent, std::optional(WharfenImportHistoryResetIntent{requestID, 0}));

    // The file goes away once the reset is confirmed, so the next reset starts with a new id.
    QVERIFY(!QFile::exists(f.requestFile()));
    QCOMPARE(c.notice(), OptionalText(WharfenSyncController::historyResetNotice));
    QCOMPARE(c.errorMessage(), OptionalText());
    QVERIFY(!c.isWorking());
    // Histories were dropped (and saved so) before the live list brought the
    // service's new one.
    QVERIFY(products.size() >= 2);
    QCOMPARE(c.products().size(), 1);
    QCOMPARE(c.products().first().importHistory->generation, 5);
    QCOMPARE(f.catalog.count(), 1);
}

// An answer confirms the request when three things hold: the id is the same apart from case, the
// applied generation is the expected one plus one, and the history is not older than the applied
// generation. For an expected 4, applied 5 with history 5 or 7 passes, while applied 4 or 6, or
// history 4, does not.
void HistoryResetTest::savedRequestIsSentUnchanged_data()
{
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("answeredID");
    QTest::addColumn<qint64>("applied");
    QTest::addColumn<qint64>("historyGeneration");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("exact") << qint64(4) << savedID << qint64(5) << qint64(5) << true;
    QTest::newRow("same id in lower case") << qint64(4) << savedID.toLower() << qint64(5) << qint64(5) << true;
    QTest::newRow("history already newer") << qint64(4) << savedID << qint64(5) << qint64(7) << true;
    QTest::newRow("applied one too far") << qint64(4) << savedID << qint64(6) << qint64(6) << false;
    QTest::newRow("applied the expected") << qint64(4) << savedID << qint64(4) << qint64(5) << false;
    QTest::newRow("history older than applied") << qint64(4) << savedID << qint64(5) << qint64(4) << false;
    QTest::newRow("another request") << qint64(4) << QStringLiteral("7F9619FF-8B86-D011-B42D-00C04FC964FF")
                                     << qint64(5) << qint64(5) << false;
    // Braces are a common way to write a UUID, but the id must match without them.
    QTest::newRow("id in braces") << qint64(4) << "{" + savedID + "}" << qint64(5) << qint64(5) << false;
    QTest::newRow("id not a uuid") << qint64(4) << QStringLiteral("reset-1") << qint64(5) << qint64(5) << false;
    // The largest value plus one does not fit in 64 bits. The answer carries the smallest value,
    // which is what a wrapped sum would give, so a check that let the sum wrap would wrongly
    // confirm this row.
    QTest::newRow("largest generation has no successor")
        << largest << savedID << std::numeric_limits<qint64>::min() << largest << false;
    // The last generation that still has a successor: largest - 1 plus one is exactly largest.
    QTest::newRow("largest less one") << largest - 1 << savedID << largest << largest << true;
}

void HistoryResetTest::savedRequestIsSentUnchanged()
{
    QFETCH(qint64, expected);
    QFETCH(QString, answeredID);
    QFETCH(qint64, applied);
    QFETCH(qint64, historyGeneration);
    QFETCH(bool, confirmed);

    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    f.saveRequest(savedID, expected);
    f.reset.byDefault(FakeWharfenService::json(resetAnswer(answeredID, applied, historyGeneration)));

    QCOMPARE(await(c.resetImportHistory()), confirmed);
    QCOMPARE(f.history.count(), 0); // no history read first
    const QJsonObject body = f.reset.calls().first().json;
    QCOMPARE(body["requestId"].toString(), savedID);
    QCOMPARE(body["expectedGeneration"].toInteger(), expected);
    // The file has to outlast an unconfirmed answer, because it holds the only copy of the id
    // under which the reset may have been applied.
    QCOMPARE(QFile::exists(f.requestFile()), !confirmed);
    QCOMPARE(c.errorMessage(), confirmed ? OptionalText() : OptionalText(WharfenSyncController::unconfirmedHistoryResetMessage));
    QCOMPARE(c.notice().has_value(), confirmed);
    // A confirmed run ends at 0. An unconfirmed one must leave the local histories alone, at 3 + 4
    // = 7.
    QCOMPARE(c.rememberedUsedCodeCount(), confirmed ? 0 : 7);
    QVERIFY(!c.isWorking());
    if (!confirmed) { // the next run checks the same request again
        await(c.resetImportHistory());
        // The whole body is compared, so neither a new id nor a newly read generation may slip
        // into the repeated request.
        QCOMPARE(f.reset.calls().last().json, body);
    }
}

// The rows follow the run from front to back: the history read, the reset itself, then the reload
// of the live list. The last three columns tell how far a run got and whether its request
// survives.
void HistoryResetTest::failures_data()
{
    QTest::addColumn<bool>("saved");          // a request is saved before the run
    QTest::addColumn<int>("readGeneration"); // the history read's answer
    QTest::addColumn<int>("readStatus");
    QTest::addColumn<int>("resetStatus");    // 0: the connection drops
    QTest::addColumn<QString>("resetCode");
    QTest::addColumn<int>("catalogStatus");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("fileAfter");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("catalogReads");
    const QString changed = WharfenSyncController::historyChangedMessage;
    QTest::newRow("history read fails") << false << 0 << 503 << 200 << "" << 200 << "Busy." << false << 0 << 0;
    // A generation below zero is refused before an id is saved, so there is neither a file nor a
    // POST.
    QTest::newRow("negative generation") << false << -1 << 200 << 200 << "" << 200
                                         << WharfenSyncController::refreshBeforeHistoryResetMessage << false << 0 << 0;
    // After a 500 it is open whether the reset took effect, so the request is kept.
    QTest::newRow("reset fails") << true << 0 << 200 << 500 << "internal" << 200 << "Busy." << true << 1 << 0;
    QTest::newRow("reset answer lost") << true << 0 << 200 << 0 << "" << 200 << "" << true << 1 << 0;
    // The status alone does not decide. Only the code history_changed discards the request, and
    // any other 409 is treated like the 500 above.
    QTest::newRow("409 of another kind") << true << 0 << 200 << 409 << "conflict" << 200 << "Busy." << true << 1 << 0;
    // The saved generation is out of date, so repeating the request cannot help. It is dropped and
    // the live list is read again, which brings the count to 0.
    QTest::newRow("409 history changed") << true << 0 << 200 << 409 << "history_changed" << 200 << changed << false
                                         << 1 << 1;
    // The reload's own error is the one shown, but the request is gone all the same.
    QTest::newRow("409 history changed, reload fails")
        << true << 0 << 200 << 409 << "history_changed" << 400 << "Catalog down." << false << 1 << 1;
}

void HistoryResetTest::failures()
{
    QFETCH(bool, saved);
    QFETCH(int, readGeneration);
    QFETCH(int, readStatus);
    QFETCH(int, resetStatus);
    QFETCH(QString, resetCode);
    QFETCH(int, catalogStatus);
    QFETCH(QString, shown);
    QFETCH(bool, fileAfter);
    QFETCH(int, resets);
    QFETCH(int, catalogReads);

    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    if (saved)
        f.saveRequest(savedID, 4);
    f.history.byDefault(readStatus == 200 ? FakeWharfenService::json(QJsonObject{
                                                {"history", QJsonObject{{"generation", readGeneration}, {"usedCodeCount", 7}}}})
                                          : FakeWharfenService::failure(readStatus, "busy", "Busy."));
    // The first two rows give 200 here, but it is never served, because their runs end before the
    // POST.
    f.reset.byDefault(resetStatus == 0 ? FakeWharfenService::Response::dropped()
                                       : FakeWharfenService::failure(resetStatus, resetCode, "Busy."));
    if (catalogStatus != 200)
        f.catalog.reset().byDefault(FakeWharfenService::failure(catalogStatus, "down", "Catalog down."));

    QVERIFY(!await(c.resetImportHistory()));
    if (!shown.isEmpty())
        QCOMPARE(c.errorMessage(), OptionalText(shown));
    else
        QVERIFY(c.errorMessage().has_value()); // the platform's words for a lost connection
    QCOMPARE(QFile::exists(f.requestFile()), fileAfter);
    if (fileAfter)
        QCOMPARE(f.savedRequest(), std::optional(WharfenImportHistoryResetIntent{savedID, 4}));
    QCOMPARE(f.reset.count(), resets);
    QCOMPARE(f.catalog.count(), catalogReads);
    // The count changes only if the live list was read and the read succeeded. When the reload
    // fails, the histories already held stay in place and the count remains 7.
    QCOMPARE(c.rememberedUsedCodeCount(), catalogReads && catalogStatus == 200 ? 0 : 7);
    QCOMPARE(c.notice(), OptionalText());
    QVERIFY(!c.isWorking());
}

// If the request cannot be saved it must not be sent, or a lost answer would leave no id to ask
// about again.
void HistoryResetTest::requestNotSavedSendsNothing()
{
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    // The store is broken from inside the history read, so the run gets past its first step with a
    // working store and fails exactly where it saves the request.
    f.history.handle([&](const FakeWharfenService::Call &) {
        // A file where the offline folder should be: nothing can be saved.
        QDir(f.store.root).removeRecursively();
        // Opening for writing creates an empty file under the folder's name, and no folder can
        // then be made there.
        QFile blocker(f.store.root);
        if (blocker.open(QIODevice::WriteOnly))
            blocker.close();
        return FakeWharfenService::json(
            QJsonObject{{"history", QJsonObject{{"generation", 2}, {"usedCodeCount", 7}}}});
    });

    QVERIFY(!await(c.resetImportHistory()));
    QVERIFY(c.errorMessage().has_value());
    // One history read and no reset place the failure between the two steps.
    QCOMPARE(f.history.count(), 1);
    QCOMPARE(f.reset.count(), 0);
    QVERIFY(!c.isWorking());
}

// The user signs out while the reset is unanswered. A 409 with history_changed would normally
// remove the file, show a message and reload the list, but an answer that arrives after the
// sign-out must do none of these.
void HistoryResetTest::historyChangedAfterSignOutIsDropped()
{
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    f.saveRequest(savedID, 4);
    // Taken before the run, because the saved request is looked up by session and the account is
    // signed out by the time it is checked.
    const memberauth::WharfenMemberSession session = f.session();
    f.reset.handle([&](const FakeWharfenService::Call &) {
        c.signOut();
        return FakeWharfenService::failure(409, "history_changed", "Changed.");
    });
    QVERIFY(!await(c.resetImportHistory()));
    QCOMPARE(c.errorMessage(), OptionalText());
    // The request stays on disk for this account, so signing out does not lose track of it.
    QVERIFY(f.store.loadHistoryReset(session).has_value());
    QCOMPARE(f.catalog.count(), 0);
}

void HistoryResetTest::confirmedButNotSaved()
{
    // The snapshot cannot be written, then (second run) the live list cannot
    // be read: the first keeps the request for the next run, the second
    // stands as a confirmed reset.
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    f.saveRequest(savedID, 4);
    f.reset.byDefault(FakeWharfenService::json(resetAnswer(savedID, 5, 5)));
    f.breakStore();
    // The service confirmed the reset, yet the run reports failure: the request may only be
    // removed once the dropped histories are saved, or the old ones could come back from disk.
    QVERIFY(!await(c.resetImportHistory()));
    QVERIFY(c.errorMessage().has_value());
    QVERIFY(QFile::exists(f.requestFile()));
    QCOMPARE(c.rememberedUsedCodeCount(), 0); // dropped in memory all the same
    // The live list is not read after a failed save.
    QCOMPARE(f.catalog.count(), 0);

    // Clears whatever stands at the snapshot's path, so that the second run can write there.
    QDir(f.store.fileURL(f.session().identity.memberID, f.session().identity.workspaceID)).removeRecursively();
    f.catalog.reset().byDefault(FakeWharfenService::failure(503, "down", "Catalog down."));
    // The same request is confirmed by the same answer, applied 5 for an expected 4. A reload that
    // fails afterwards does not undo that, so the run succeeds and shows both the notice and the
    // error.
    QVERIFY(await(c.resetImportHistory()));
    QCOMPARE(f.reset.calls().last().json["requestId"].toString(), savedID);
    QVERIFY(!QFile::exists(f.requestFile()));
    QCOMPARE(c.errorMessage(), OptionalText(QStringLiteral("Catalog down.")));
    QCOMPARE(c.notice(), OptionalText(WharfenSyncController::historyResetNotice));
    // The failed reload brought no new histories, and the old ones must not return.
    for (const WharfenPromoProduct &product : c.products())
        QVERIFY(!product.importHistory);
}

// A file that exists but cannot be read may stand for a reset already sent. It must block new ones
// instead of being passed over as if there were none.
void HistoryResetTest::unreadableRequestBlocks()
{
    ResetFixture f;
    WharfenSyncController &c = *f.controller;
    QDir().mkpath(QFileInfo(f.requestFile()).absolutePath());
    QFile file(f.requestFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Valid JSON, but the id is a number and the generation is missing.
    file.write("{\"requestId\": 12}");
    file.close();

    // The query answers no, although the file blocks a reset, so it cannot be used to tell whether
    // a run will go ahead.
    QVERIFY(!c.hasSavedHistoryReset());
    // The second run shows that the first neither removed nor replaced the file, and that the
    // block lasts.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(!await(c.resetImportHistory()));
        QVERIFY(c.errorMessage().has_value());
    }
    QVERIFY(QFile::exists(f.requestFile()));
    // Not even the history is read, so the saved file is looked at before anything is sent.
    QCOMPARE(f.fake.calls().size(), 0);
}

QTEST_GUILESS_MAIN(HistoryResetTest)
#include "tst_historyreset.moc"
