// The offline store and snapshot: file names, modes, atomic replacement,
// the load table, unreadable files, the guarded writer and the hand-out
// records inside the snapshot.

#include "api/WharfenPromoAPIError.h"
#include "api/records/ImportHistoryRecords.h"
#include "platform/Uuid.h"
#include "platform/storage/StateFile.h"
#include "sync/StateFileNames.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/SyncFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;

namespace {

// The tables work on the JSON object rather than on bytes, so a row can remove or spoil a single
// member of an otherwise good snapshot.
QJsonObject snapshotObject(const WharfenOfflineSnapshot &snapshot)
{
    return json::encode(snapshot);
}

QByteArray bytesOf(const QJsonObject &object)
{
    return json::serialize(object);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask cuts off the file type and leaves the permission bits. The struct starts out as
    // zeros, so a path that cannot be read gives mode 0, which matches neither 0600 nor 0700.
    return st.st_mode & 0777;
}

// The values are fixed, so two calls give equal records; the JSON round trip at the end relies on
// this when it compares against a second call.
WharfenPersonalRedemption redemption()
{
    WharfenPersonalRedemption r;
    r.id = QStringLiteral("r1");
    r.productID = QStringLiteral("app-1");
    r.offerID = QStringLiteral("offer-1");
    r.productName = QStringLiteral("App");
    r.offerName = QStringLiteral("Offer");
    r.selected = {QStringLiteral("h1"), {QStringLiteral("c1"), QStringLiteral("CODE"), std::nullopt,
                                         QStringLiteral("available"), std::nullopt}};
    r.url = QUrl(QStringLiteral("https://apps.example.com/redeem?code=CODE"));
    return r;
}

} // namespace

// Some tests talk to the store alone, others go through a controller. In the latter the catalog
// often answers with a 500, so that whatever the controller shows can have come from the file
// only. Each test has its own folder and leaves nothing for the next.
class SyncSnapshotTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileNamesComeFromTheHashedIdentities();
    void deviceIDFromSettings_data();
    void deviceIDFromSettings();
    void deviceIDThatCannotBeKept();
    void earlierOfflineFolderIsCarriedOver();
    void savedFilesArePrivateAndReplacedWhole();
    void rewritesMatchAFreshEncoding();
    void sameTextOverTheSameFileIsNotWrittenAgain_data();
    void sameTextOverTheSameFileIsNotWrittenAgain();
    void historyResetRequestRoundTrip();
    void load_data();
    void load();
    void unreadableSnapshot_data();
    void unreadableSnapshot();
    void signedOutWritesNothing();
    void saveFirstChangesNothingWhenTheSaveFails();
    void writerKeepsToTheReadersLimit_data();
    void writerKeepsToTheReadersLimit();
    void handoutRecords();
};

void SyncSnapshotTest::fileNamesComeFromTheHashedIdentities()
{
    const WharfenOfflineStore store{QStringLiteral("/tmp/root"), QStringLiteral("DEVICE")};
    // The hashed text holds zero bytes between its parts, so its length is given: 4 + 1 + 5 + 1 +
    // 6 = 17. Without it the text would end after ws_1. The workspace comes first here, although
    // fileURL takes the member first.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("ws_1\0mem_1\0DEVICE", 17), QCryptographicHash::Sha256).toHex());
    QCOMPARE(store.fileURL(QStringLiteral("mem_1"), QStringLiteral("ws_1")),
             QStringLiteral("/tmp/root/") + expected + QStringLiteral(".json"));
    // Swapped ids and another device give other names.
    QVERIFY(store.fileURL(QStringLiteral("ws_1"), QStringLiteral("mem_1"))
            != store.fileURL(QStringLiteral("mem_1"), QStringLiteral("ws_1")));
    // The same root with another device id: the two stores differ in nothing else, so the other
    // name is due to the device.
    const WharfenOfflineStore other{store.root, QStringLiteral("OTHER")};
    QVERIFY(other.fileURL(QStringLiteral("mem_1"), QStringLiteral("ws_1"))
            != store.fileURL(QStringLiteral("mem_1"), QStringLiteral("ws_1")));

    memberauth::WharfenMemberSession session;
    session.baseURL = QUrl(QStringLiteral("https://wharfen.example"));
    session.identity = {QStringLiteral("mem_1"), QStringLiteral("ws_1")};
    // The name of a reset request also takes in the service's address, ahead of the ids, so the
    // same member at another service has another file. The prefix keeps it apart from the
    // snapshots in the same folder.
    QCOMPARE(store.historyResetURL(session),
             QStringLiteral("/tmp/root/history-reset-")
                 + sha256Hex(QStringLiteral("https://wharfen.example") + QChar(0) + QStringLiteral("ws_1") + QChar(0)
                             + QStringLiteral("mem_1") + QChar(0) + QStringLiteral("DEVICE"))
                 + QStringLiteral(".json"));
}

// A stored id is kept only if it is a plain UUID text in either case. The form with braces is
// refused too, though it names the same UUID, because the id is used as text.
void SyncSnapshotTest::deviceIDFromSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("lower-case UUID") << QVariant(QStringLiteral("6f1c2e4a-0b7d-4c35-9a61-2d8e5f0b1c3a")) << true;
    QTest::newRow("upper-case UUID") << QVariant(QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")) << true;
    QTest::newRow("braces") << QVariant(QStringLiteral("{6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A}")) << false;
    QTest::newRow("garbage") << QVariant(QStringLiteral("device")) << false;
    QTest::newRow("missing") << QVariant() << false;
}

void SyncSnapshotTest::deviceIDFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, kept);
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The row without a value leaves the key unset, which is the case of a first launch.
    if (stored.isValid())
        settings.setValue(WharfenOfflineStore::deviceIDKey, stored);
    const WharfenOfflineStore store = WharfenOfflineStore::make(folder.path(), settings);
    QCOMPARE(store.root, folder.path());
    if (kept) {
        // The text must come back in its own case. The device id goes into the hash that names the
        // files, so changing a lower-case id to upper case would make the existing snapshot
        // impossible to find.
        QCOMPARE(store.deviceID, stored.toString());
    } else {
        // A refused or missing id is replaced by a new one in upper case, which is written to the
        // settings straight away. The second make call reads it back; a fresh id at each launch
        // would lose the files of the last one.
        QVERIFY(uuid::isUuidText(store.deviceID));
        QCOMPARE(store.deviceID, store.deviceID.toUpper());
        QCOMPARE(settings.value(WharfenOfflineStore::deviceIDKey).toString(), store.deviceID);
        QCOMPARE(WharfenOfflineStore::make(std::nullopt, settings).deviceID, store.deviceID);
    }
    QCOMPARE(store.deviceIDError, std::nullopt);
    // Every state folder lies directly in the one application-data folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a given root the store uses the application-data folder. Only paths are compared
    // here.
    QCOMPARE(WharfenOfflineStore::make(std::nullopt, settings).root, QDir(data).filePath(QStringLiteral("OfflinePromos")));
    QCOMPARE(WharfenIconStore().root(), QDir(data).filePath(QStringLiteral("IconsV1")));
}

// A new device id that the settings cannot keep would name files that the
// next launch never finds: the account is blocked with its message and
// nothing is written under that name.
void SyncSnapshotTest::deviceIDThatCannotBeKept()
{
    SyncFixture f;
    // A plain file takes the name of the folder that settings.ini would need, so QSettings has
    // nowhere to write the new id.
    statefile::writeAtomically(f.folder.filePath(QStringLiteral("config")), "a file, not a folder");
    QSettings settings(f.folder.filePath(QStringLiteral("config/settings.ini")), QSettings::IniFormat);
    const WharfenOfflineStore unkept = WharfenOfflineStore::make(f.store.root, settings);
    QCOMPARE(unkept.deviceIDError, std::optional(WharfenOfflineStore::deviceIDNotKeptMessage));

    WharfenSyncDependencies dependencies = f.dependencies();
    // The fixture's own controller was built with a working store. The dependencies are copied,
    // given the store without a kept id, and used for a second controller that replaces the first.
    dependencies.offline = unkept;
    f.controller = std::make_unique<WharfenSyncController>(dependencies);
    f.signInNow();
    WharfenSyncController &c = *f.controller;
    QVERIFY(c.isSignedIn());
    QCOMPARE(c.offlineStorageError(), unkept.deviceIDError);
    QCOMPARE(c.errorMessage(), unkept.deviceIDError);
    QVERIFY(!c.isReady());
    // The sign-in itself goes through, but the block comes before any sync, so the service
    // receives no call.
    QCOMPARE(f.fake.calls().size(), 0);
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError, unkept.save(WharfenOfflineSnapshot{}, QStringLiteral("mem_1"),
                                                               QStringLiteral("ws_1")));
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError,
                             unkept.saveHistoryReset(WharfenImportHistoryResetIntent{QStringLiteral("R"), 1}, f.session()));
    // Even the folder is not created, as the refusal comes before the first step of a write.
    QVERIFY(!QFileInfo::exists(f.store.root));
}

// Offline files of an installation that kept them one folder deeper move to
// the application-data folder's own "OfflinePromos" and stay readable.
void SyncSnapshotTest::earlierOfflineFolderIsCarriedOver()
{
    QTemporaryDir data;
    const QString earlier = data.filePath(QStringLiteral("Wharfen Kippet/OfflinePromos"));
    const QString root = data.filePath(QStringLiteral("OfflinePromos"));
    statefile::ensurePrivateFolder(earlier);
    statefile::writeAtomically(earlier + QStringLiteral("/snapshot.json"), "queued work");

    // The return value is the folder the store should use from now on. After the move it is the
    // new root, with the old file under the same name inside it.
    QCOMPARE(WharfenOfflineStore::carryOverRoot(earlier, root), root);
    QCOMPARE(statefile::readBounded(root + QStringLiteral("/snapshot.json"), 100), QByteArray("queued work"));
    // The parent of the earlier folder is gone too, so no empty folder is left behind.
    QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("Wharfen Kippet"))));
    QCOMPARE(modeOf(root), mode_t(0700));

    // Nothing earlier, or a folder already in place: nothing moves.
    QCOMPARE(WharfenOfflineStore::carryOverRoot(earlier, root), root);
    // Now both folders exist. The one already in place wins, and the earlier one is neither merged
    // nor deleted, so its files cannot overwrite newer ones.
    statefile::ensurePrivateFolder(earlier);
    QCOMPARE(WharfenOfflineStore::carryOverRoot(earlier, root), root);
    QVERIFY(QFileInfo(earlier).isDir());
    QCOMPARE(statefile::readBounded(root + QStringLiteral("/snapshot.json"), 100), QByteArray("queued work"));
}

void SyncSnapshotTest::savedFilesArePrivateAndReplacedWhole()
{
    SyncFixture f;
    // A session is needed because the file name comes from its ids; without one,
    // persistOfflineState writes nothing.
    f.controller->setSession(f.session());
    f.controller->setProducts({liveApp(QStringLiteral("app-1"))});
    f.controller->persistOfflineState();
    QCOMPARE(modeOf(f.snapshotPath()), mode_t(0600));
    QCOMPARE(modeOf(f.store.root), mode_t(0700));
    const QByteArray first = statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit);

    // A crash after the new content was written but before the rename
    // leaves a temporary file next to the snapshot, which stays whole.
    const QString leftover = QFileInfo(f.snapshotPath()).absolutePath() + QStringLiteral("/.")
                             + QFileInfo(f.snapshotPath()).fileName() + QStringLiteral(".a1b2c3");
    QFile partial(leftover);
    QVERIFY(partial.open(QIODevice::WriteOnly));
    // Half of the content is not valid JSON. If the restore picked up this file instead of the
    // snapshot, it would end in a storage error, which is ruled out below.
    partial.write(first.left(first.size() / 2));
    partial.close();
    f.controller->signOut();
    f.signIn->stored = f.session();
    // The catalog keeps failing, so the list cannot be filled by the service and hide what the
    // restore did.
    f.catalog().byDefault(testsupport::FakeWharfenService::failure(500));
    await(f.controller->restoreAndSync());
    QCOMPARE(f.controller->offlineStorageError(), std::nullopt);
    // The state was saved without a catalog ever having been loaded, so the file does not vouch
    // for its products. The controller leaves them out, while the store's own load below still
    // finds the one app in the file.
    QCOMPARE(f.controller->hasLoadedCatalog(), false);
    QCOMPARE(f.controller->makeOfflineSnapshot().products, QList<WharfenPromoProduct>{});
    QCOMPARE(f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"))->products.size(), 1);

    // The next save replaces the file as a whole, still private, and
    // removes the interrupted write's leftover.
    f.controller->setHandoffs({handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                       {QStringLiteral("c1")})});
    f.controller->persistOfflineState();
    QCOMPARE(f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"))->handoffs.size(), 1);
    QCOMPARE(modeOf(f.snapshotPath()), mode_t(0600));
    QVERIFY(!QFileInfo::exists(leftover));
}

// The controller keeps the texts of unchanged apps and hand-outs between
// writes; every file must still be exactly what encoding the state afresh
// gives, whatever changed in between (in place, by id, or by order).
void SyncSnapshotTest::rewritesMatchAFreshEncoding()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    c.setSession(f.session());
    // The file written with the kept texts is compared byte for byte with a full encoding of the
    // present state. A text that was kept too long shows up as a difference.
    const auto fileIsFresh = [&] {
        c.persistOfflineState();
        return statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit)
               == json::writeBytes(c.makeOfflineSnapshot());
    };
    c.setProducts({liveApp(QStringLiteral("app-1"), 2), liveApp(QStringLiteral("app-2"))});
    c.setHandoffs({handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"a", "b"}),
                   handoff(QStringLiteral("h2"), QStringLiteral("app-2"), QStringLiteral("offer-1"), {"c"})});
    QVERIFY(fileIsFresh());
    QVERIFY(fileIsFresh()); // nothing changed

    // A code changed inside a copy of the list, the copy then set back.
    Handoffs handoffs = c.handoffs();
    // The hand-out keeps its id and its place, and only a value deep inside one code differs.
    // Comparing ids or list lengths would miss this change.
    handoffs[0].codes[1].handoffState = QStringLiteral("completed");
    c.setHandoffs(handoffs);
    QVERIFY(fileIsFresh());
    // A changed app, a hand-out gone, one new, the order turned round.
    PromoProducts products = c.products();
    products[1].name = QStringLiteral("Renamed");
    c.setProducts(products);
    // The list goes from h1, h2 to h3, h1. The text of h1 can be used again but now belongs in
    // second place, h3 has no text yet, and that of h2 must no longer appear.
    c.setHandoffs({handoff(QStringLiteral("h3"), QStringLiteral("app-1"), QStringLiteral("offer-2"), {"d"}),
                   c.handoffs()[0]});
    QVERIFY(fileIsFresh());
    // Two hand-outs with one id but different codes.
    c.setHandoffs({c.handoffs()[1],
                   handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"e"})});
    // Both entries are called h1, one with the codes a and b, the other with e. Texts looked up by
    // id alone would write one of them twice.
    QVERIFY(fileIsFresh());
    // Back to an earlier value.
    c.setHandoffs({handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"a", "b"})});
    // This h1 equals the first one of the test, before its code was completed, so a text left from
    // the later state must not be used for it.
    QVERIFY(fileIsFresh());
    c.setHandoffs({});
    c.setProducts({});
    // Empty lists have to be written as such, with nothing left over from the entries before.
    QVERIFY(fileIsFresh());
}

// A save of the text the file already holds leaves it untouched; a file
// that was removed, replaced or changed since is written again.
void SyncSnapshotTest::sameTextOverTheSameFileIsNotWrittenAgain_data()
{
    // The column between names what happens after the first save, and written tells whether the
    // second save must touch the file. Equal text alone is not enough to skip a write: the file
    // must also still be the one that was saved.
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("written");
    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("file removed") << "removed" << true;
    QTest::newRow("file replaced") << "replaced" << true;
    QTest::newRow("file changed in place") << "changed" << true;
    QTest::newRow("state changed") << "state" << true;
}

void SyncSnapshotTest::sameTextOverTheSameFileIsNotWrittenAgain()
{
    QFETCH(QString, between);
    QFETCH(bool, written);
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    c.setSession(f.session());
    c.setProducts({liveApp(QStringLiteral("app-1"))});
    c.setHandoffs({handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"a", "b"})});
    c.persistOfflineState();
    const QString path = f.snapshotPath();
    const QByteArray first = statefile::readBounded(path, WharfenOfflineStore::readLimit);

    if (between == QLatin1String("removed")) {
        statefile::removeFile(path);
    } else if (between == QLatin1String("replaced")) {
        // The replacement is a new file under the same name, as another process would leave it.
        statefile::writeAtomically(path, QByteArray("{}"));
    } else if (between == QLatin1String("changed")) {
        QTest::qWait(20); // past the file system's clock tick
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The blanks have exactly the length of the old content and go into the same file. Neither
        // the size nor the identity of the file gives this change away, only its times, hence the
        // short wait before it.
        file.write(QByteArray(first.size(), ' '));
        file.close();
    } else if (between == QLatin1String("state")) {
        c.setHandoffs({});
    }
    // The stamp is taken after the disturbance and just before the save, so a difference
    // afterwards comes from the save alone.
    const std::optional<statefile::FileStamp> before = statefile::stampOf(path);
    c.persistOfflineState();

    QCOMPARE(statefile::stampOf(path) != before, written);
    // In all rows the file must end up holding the current state, whether it was left alone or
    // written again.
    QCOMPARE(statefile::readBounded(path, WharfenOfflineStore::readLimit), json::writeBytes(c.makeOfflineSnapshot()));
}

void SyncSnapshotTest::historyResetRequestRoundTrip()
{
    SyncFixture f;
    const auto session = f.session();
    // No request on file is an ordinary result and not an error.
    QCOMPARE(f.store.loadHistoryReset(session), std::nullopt);
    const WharfenImportHistoryResetIntent intent{QStringLiteral("REQ-1"), 4};
    f.store.saveHistoryReset(intent, session);
    QCOMPARE(modeOf(f.store.historyResetURL(session)), mode_t(0600));
    QCOMPARE(f.store.loadHistoryReset(session), std::optional(intent));
    // A file above the read limit is not read at all.
    QFile big(f.store.historyResetURL(session));
    // The content does not matter here, since the size is checked before anything is decoded. One
    // byte over the limit is enough to be refused.
    QVERIFY(big.resize(WharfenOfflineStore::readLimit + 1));
    QVERIFY_THROWS_EXCEPTION(statefile::TooLargeError, f.store.loadHistoryReset(session));
    f.store.deleteHistoryReset(session);
    // The second call finds no file and must pass without an error, so a deletion can be repeated
    // safely.
    f.store.deleteHistoryReset(session);
    QVERIFY(!QFile::exists(f.store.historyResetURL(session)));
}

// Each row gives a file and what the controller must show after restoring it. All of these files
// are readable; what varies is how much of the content is accepted.
void SyncSnapshotTest::load_data()
{
    QTest::addColumn<std::optional<QJsonObject>>("file");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<bool>("hasPolicy");
    QTest::addColumn<int>("handoffs");

    WharfenOfflineSnapshot base;
    base.catalogVersion = 2;
    base.products = {liveApp(QStringLiteral("a")), liveApp(QStringLiteral("paused"), 1, QStringLiteral("paused")),
                     liveApp(QStringLiteral("b"))};
    base.products[1].status = QStringLiteral("paused");
    WharfenPromoProduct untyped = liveApp(QStringLiteral("untyped"));
    untyped.type.reset();
    WharfenPromoProduct web = liveApp(QStringLiteral("web"));
    web.type = QStringLiteral("web");
    // The final order is a, untyped, paused, b, web. The filter has to pick a and b from among the
    // others and keep their order.
    base.products.insert(1, untyped);
    base.products.append(web);
    base.handoffs = {handoff(QStringLiteral("h1"), QStringLiteral("a"), QStringLiteral("offer-1"), {QStringLiteral("c1")})};
    base.policy = policy(100, 100000);
    const QStringList live{QStringLiteral("a"), QStringLiteral("b")};

    QTest::newRow("no file") << std::optional<QJsonObject>() << false << QStringList() << false << 0;
    QTest::newRow("loaded") << std::optional(snapshotObject(base)) << true << live << true << 1;
    auto old = base;
    old.catalogVersion = 1;
    // An older catalog version, or none in the next row, discards the apps but not the rest. The
    // hand-out and the policy are this device's own saved state and stay.
    QTest::newRow("catalog version 1") << std::optional(snapshotObject(old)) << false << QStringList() << true << 1;
    old.catalogVersion.reset();
    QTest::newRow("no catalog version") << std::optional(snapshotObject(old)) << false << QStringList() << true << 1;
    // Each of the first five breaks one rule of the policy: at most 100 codes, at most 100,000 web
    // codes, neither below 0, and a schema other than 2. Zero for both is inside the range and is
    // kept.
    const struct {
        const char *name;
        WharfenPromoPolicy policy;
        bool kept;
    } policies[] = {{"policy 101 codes", policy(101), false},
                    {"policy -1 codes", policy(-1), false},
                    {"policy 100,001 web codes", policy(5, 100001), false},
                    {"policy -1 web codes", policy(5, -1), false},
                    {"policy schema 2", policy(5, 100, 2), false},
                    {"policy 0 and 0", policy(0, 0), true}};
    for (const auto &row : policies) {
        auto withPolicy = base;
        withPolicy.policy = row.policy;
        // The value of loaded stays true and the hand-out count stays 1 in all of these rows: a
        // bad policy costs the policy and nothing else.
        QTest::newRow(row.name) << std::optional(snapshotObject(withPolicy)) << true << live << row.kept << 1;
    }
    // Written without the members a later version always writes.
    QJsonObject minimal = snapshotObject(base);
    // These members may be missing. Their lists and maps then come out empty and the policy unset,
    // while the apps and the hand-out load as usual.
    for (const char *key : {"reservations", "prepared", "pausedTopUps", "deletions", "masterCopies",
                            "personalRedemptions", "policy"})
        minimal.remove(QLatin1String(key));
    QTest::newRow("minimal") << std::optional(minimal) << true << live << false << 1;
    QJsonObject nulls = minimal;
    // A member that is present but null has to read the same as one that is absent.
    nulls.insert(QStringLiteral("reservations"), QJsonValue::Null);
    nulls.insert(QStringLiteral("policy"), QJsonValue::Null);
    QTest::newRow("null optionals") << std::optional(nulls) << true << live << false << 1;
}

void SyncSnapshotTest::load()
{
    QFETCH(std::optional<QJsonObject>, file);
    QFETCH(bool, loaded);
    QFETCH(QStringList, products);
    QFETCH(bool, hasPolicy);
    QFETCH(int, handoffs);
    SyncFixture f;
    if (file) {
        QJsonObject content = *file;
        // The same entry is written twice where the member exists. The controller holds a set, so
        // one must remain. Rows without the member are left as they are, because adding it would
        // undo what they test.
        if (content.contains(QStringLiteral("pausedTopUps")))
            content.insert(QStringLiteral("pausedTopUps"), QJsonArray{"a:offer-1", "a:offer-1"});
        f.writeSnapshot(bytesOf(content));
    }
    f.signIn->stored = f.session();
    f.catalog().byDefault(testsupport::FakeWharfenService::failure(500));
    await(f.controller->restoreAndSync()); // only the snapshot counts
    WharfenSyncController &c = *f.controller;
    QCOMPARE(c.offlineStorageError(), std::nullopt);
    // The message comes from the failing catalog request. It shows that the cycle got past the
    // restore, since a file that could not be read would have put the storage message here and
    // sent no request.
    QCOMPARE(c.errorMessage(), std::optional(QStringLiteral("Wharfen could not complete this request (500).")));
    QCOMPARE(c.hasLoadedCatalog(), loaded);
    QStringList ids;
    for (const auto &product : c.products())
        ids.append(product.id);
    QCOMPARE(ids, products);
    QCOMPARE(c.policy().has_value(), hasPolicy);
    QCOMPARE(c.handoffs().size(), handoffs);
    QVERIFY(c.pending().isEmpty());
    QVERIFY(c.pendingReservations().isEmpty() && c.preparedIDs().isEmpty() && c.pendingDeletions().isEmpty());
    QVERIFY(c.masterCopies().isEmpty() && c.personalRedemptions().isEmpty());
    QCOMPARE(c.pausedTopUps(), file && file->contains(QStringLiteral("pausedTopUps")) ? TextSet{"a:offer-1"} : TextSet{});
    // An accepted list makes the controller ready even though the service has failed; without one,
    // the failed request leaves it not ready.
    QCOMPARE(c.isReady(), loaded);
    // The load hands the session over, and so does the cycle's session step.
    QCOMPARE(f.companions->log->sessions.size(), c.offlineStorageError() ? 1 : 2);
}

// Here the file exists but cannot be taken as a snapshot. None of these rows may be treated like a
// missing file, because the next save would then replace work that is still in it.
void SyncSnapshotTest::unreadableSnapshot_data()
{
    QTest::addColumn<QByteArray>("content");
    WharfenOfflineSnapshot good;
    good.catalogVersion = 2;
    good.handoffs = {handoff(QStringLiteral("h1"), QStringLiteral("a"), QStringLiteral("offer-1"), {QStringLiteral("c1")})};
    good.personalRedemptions = {{QStringLiteral("a:offer-1"), redemption()}};
    const QJsonObject object = snapshotObject(good);

    // Zero bytes are not an empty snapshot.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"products\": [");
    // This is valid JSON, but the snapshot has to be an object.
    QTest::newRow("an array") << QByteArray("[]");
    QJsonObject noPending = object;
    // Unlike the members that the minimal row of the load table leaves out, pending is required.
    noPending.remove(QStringLiteral("pending"));
    QTest::newRow("pending missing") << bytesOf(noPending);
    QJsonObject badHandoff = object;
    QJsonArray handoffs = badHandoff[QStringLiteral("handoffs")].toArray();
    QJsonObject second = handoffs.first().toObject();
    // The first hand-out stays good and only its copy loses the codes. One bad entry still makes
    // the whole file unreadable; skipping it would drop the hand-out without a word and the next
    // save would make that final.
    second.remove(QStringLiteral("codes"));
    handoffs.append(second);
    badHandoff[QStringLiteral("handoffs")] = handoffs;
    QTest::newRow("one bad handoff") << bytesOf(badHandoff);
    QJsonObject badURL = object;
    QJsonObject redemptions = badURL[QStringLiteral("personalRedemptions")].toObject();
    QJsonObject saved = redemptions[QStringLiteral("a:offer-1")].toObject();
    saved[QStringLiteral("url")] = QStringLiteral("http://[not a url");
    redemptions[QStringLiteral("a:offer-1")] = saved;
    badURL[QStringLiteral("personalRedemptions")] = redemptions;
    QTest::newRow("redemption url") << bytesOf(badURL);
    // The text is only a marker. The test itself stretches the file beyond the limit, which saves
    // keeping a huge value in the table.
    QTest::newRow("too large") << QByteArray("too large");
}

void SyncSnapshotTest::unreadableSnapshot()
{
    QFETCH(QByteArray, content);
    SyncFixture f;
    f.writeSnapshot(content);
    if (content == "too large") {
        QFile file(f.snapshotPath());
        QVERIFY(file.resize(WharfenOfflineStore::readLimit + 1));
    }
    // For the stretched file this is a null array, which switches off the comparison of the
    // content further down.
    const QByteArray onDisk = QFileInfo(f.snapshotPath()).size() > 1000 ? QByteArray() : content;
    f.signInNow();

    WharfenSyncController &c = *f.controller;
    const auto message = std::optional(WharfenSyncController::unreadableSnapshotMessage);
    QCOMPARE(c.offlineStorageError(), message);
    QCOMPARE(c.errorMessage(), message);
    QVERIFY(c.isSignedIn());
    QVERIFY(!c.isReady());
    QVERIFY(!c.hasLoadedCatalog() && c.handoffs().isEmpty() && c.personalRedemptions().isEmpty());
    // The block stops the cycle before its first request, so no answer of the service can be
    // merged into a state that lacks the saved part.
    QCOMPARE(f.fake.calls().size(), 0); // nothing syncs

    // Every later write refuses with the same text; the file stays as it was.
    c.setProducts({liveApp(QStringLiteral("a"))});
    // persistOfflineState is a plain function that throws, while awaitError expects a task. The
    // small coroutine only turns the one into the other.
    const auto refused = awaitError<WharfenPromoAPIError>([&]() -> QCoro::Task<void> {
        c.persistOfflineState();
        co_return;
    }());
    QCOMPARE(refused.status, 0);
    QCOMPARE(refused.message, *message);
    // The change is empty, and saveFirst refuses all the same: the block is checked regardless of
    // what would be written.
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError, c.saveFirst([](WharfenOfflineSnapshot &) {}, [] {}));
    // The stretched file is left out because readBounded would throw on it. The empty file has to
    // be asked for separately, as its content is a null array too and would otherwise be skipped
    // with it.
    if (!onDisk.isNull() || content.isEmpty())
        QCOMPARE(statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit), content);
    QCOMPARE(QFileInfo(f.snapshotPath()).size() > WharfenOfflineStore::readLimit, content == "too large");

    // Signing in again clears the block.
    c.signOut();
    QCOMPARE(c.offlineStorageError(), std::nullopt);
}

// Without a session there is no name for a file. The call returns quietly instead of throwing, and
// the folder is not created either.
void SyncSnapshotTest::signedOutWritesNothing()
{
    SyncFixture f;
    f.controller->setProducts({liveApp(QStringLiteral("a"))});
    f.controller->persistOfflineState();
    QVERIFY(!QFile::exists(f.snapshotPath()));
    QVERIFY(!QFileInfo::exists(f.store.root));
}

void SyncSnapshotTest::saveFirstChangesNothingWhenTheSaveFails()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    c.setSession(f.session());
    const WharfenPendingDeletion deletion{QStringLiteral("d1"), QStringLiteral("a"), QStringLiteral("offer-1")};
    bool onDiskWhenApplied = false;
    // The first function edits the snapshot that is to be saved, the second brings the
    // controller's state in line. It may run only once the file is written, otherwise the memory
    // could hold a change that a restart would lose.
    c.saveFirst([&](WharfenOfflineSnapshot &s) { s.deletions.append(deletion); },
                [&] {
                    // The file is read from inside the second function, which proves the order:
                    // the deletion is on disk before the controller knows of it.
                    onDiskWhenApplied = f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"))->deletions.size() == 1;
                    c.setPendingDeletions({deletion});
                });
    QVERIFY(onDiskWhenApplied);

    // The folder cannot take the file: a plain file stands in its way.
    QDir(f.store.root).removeRecursively();
    // The path of the folder is now a plain file, so the write fails in the file system. That
    // gives a PlatformError, not the WharfenPromoAPIError of a refused save.
    QFile blocker(f.store.root);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    bool applied = false;
    QVERIFY_THROWS_EXCEPTION(PlatformError, c.saveFirst([&](WharfenOfflineSnapshot &s) { s.deletions.clear(); },
                                                        [&] { applied = true; }));
    QVERIFY(!applied);
    // The snapshot to be saved had its deletions cleared, but that was a copy. The controller
    // still holds d1.
    QCOMPARE(c.pendingDeletions(), PendingDeletions{deletion});
}

// One limit for writing and reading, tried at its edge with a small limit:
// a snapshot of exactly the limit is written and read back; one byte more
// is refused before anything is written, the state and the file stay as
// they were, and a file of that size is refused by the reader too.
void SyncSnapshotTest::writerKeepsToTheReadersLimit_data()
{
    // With room 0 the limit equals the size of the new snapshot, with -1 it is one byte smaller.
    // Both ways of saving get both rows, as each has to keep to the limit.
    QTest::addColumn<qint64>("room"); // the limit less the new snapshot's size
    QTest::addColumn<bool>("throughController"); // saveFirst with kept texts, or the store's own save
    QTest::newRow("exactly the limit, controller") << qint64(0) << true;
    QTest::newRow("one byte over, controller") << qint64(-1) << true;
    QTest::newRow("exactly the limit, store") << qint64(0) << false;
    QTest::newRow("one byte over, store") << qint64(-1) << false;
}

void SyncSnapshotTest::writerKeepsToTheReadersLimit()
{
    QFETCH(qint64, room);
    QFETCH(bool, throughController);
    SyncFixture f;
    const QString member = f.session().identity.memberID;
    const QString workspace = f.session().identity.workspaceID;
    WharfenOfflineSnapshot before;
    before.catalogVersion = 2;
    before.products = {liveApp(QStringLiteral("app-1"))};
    before.handoffs = {handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"), {"a"})};
    // The file is written with the same writer the controller uses, so sizes and bytes can be
    // compared directly further down.
    f.writeSnapshot(json::writeBytes(before));
    const QByteArray onDisk = statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit);
    const Handoffs more = {before.handoffs[0],
                           handoff(QStringLiteral("h2"), QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                   {"b", "c", "d"})};
    WharfenOfflineSnapshot after = before;
    after.handoffs = more;
    const QByteArray text = json::writeBytes(after);
    const qint64 limit = text.size() + room;
    // The starting file must itself fit the limit, or the restore would already fail. It does even
    // with room -1, since the new snapshot has a whole hand-out more.
    QVERIFY(limit >= onDisk.size());
    f.store.sizeLimit = limit;

    std::optional<WharfenPromoAPIError> refused;
    if (throughController) {
        // The limit was changed after the fixture had built its controller. A new one is made from
        // the dependencies so that it works with the store as it is now.
        f.controller = std::make_unique<WharfenSyncController>(f.dependencies());
        f.signIn->stored = f.session();
        f.catalog().byDefault(testsupport::FakeWharfenService::failure(500));
        await(f.controller->restoreAndSync()); // only the snapshot counts
        WharfenSyncController &c = *f.controller;
        QCOMPARE(c.handoffs(), before.handoffs);
        // The restored state must encode to exactly the bytes on disk. Only then does the limit
        // worked out from the other snapshot fall on the same byte for the controller.
        QCOMPARE(json::writeBytes(c.makeOfflineSnapshot()), onDisk);
        try {
            c.saveFirst([&](WharfenOfflineSnapshot &s) { s.handoffs = more; }, [&] { c.setHandoffs(more); });
        } catch (const WharfenPromoAPIError &e) {
            refused = e;
        }
        // A refused save leaves the old hand-outs, as the second function of saveFirst has not
        // run; a successful one shows both.
        QCOMPARE(c.handoffs(), refused ? before.handoffs : more);
    } else {
        try {
            f.store.save(after, member, workspace);
        } catch (const WharfenPromoAPIError &e) {
            refused = e;
        }
    }
    QCOMPARE(refused.has_value(), room < 0);
    if (refused) {
        // The refusal is decided on this side, before any file is opened, so it has status 0 and
        // the store's own message.
        QCOMPARE(refused->status, 0);
        QCOMPARE(refused->message, WharfenOfflineStore::tooLargeMessage);
        QCOMPARE(statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit), onDisk);
        // What the writer refused, the reader refuses as well.
        f.writeSnapshot(text);
        // The text is now put there without going through the store's save. It has limit + 1
        // bytes, and load refuses it for its size, so the writer never accepts what the reader
        // would reject.
        QVERIFY_THROWS_EXCEPTION(statefile::TooLargeError, f.store.load(member, workspace));
    } else {
        // A text of exactly the limit is allowed, and the bytes equal a plain encoding whichever
        // way it was saved.
        QCOMPARE(statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit), text);
        QCOMPARE(f.store.load(member, workspace)->handoffs, more);
    }
}

void SyncSnapshotTest::handoutRecords()
{
    WharfenPromoDetails custom;
    custom.codeKind = QStringLiteral("custom");
    WharfenPromoDetails shouting;
    // The spelling with a capital letter is there on purpose: the kind is compared exactly, so
    // this offer does not count as custom.
    shouting.codeKind = QStringLiteral("Custom");
    const auto code = [](const QString &id) {
        return WharfenSelectedCode{QStringLiteral("h1"), {id, id, std::nullopt, QStringLiteral("available"), std::nullopt}};
    };
    WharfenMasterHandout handout;
    handout.id = QStringLiteral("m1");
    handout.quantities = {{QStringLiteral("o1"), 2}};
    handout.offers = {{QStringLiteral("o1"), QStringLiteral("One"), std::nullopt, {code("a"), code("b")}},
                      {QStringLiteral("o2"), QStringLiteral("Two"), custom, {code("c")}},
                      {QStringLiteral("o3"), QStringLiteral("Three"), shouting, {code("d"), code("a")}}};
    // Codes follow the order of the offers, and c is left out because its offer is custom. An
    // offer without details counts as one-time, and so does the one with the other spelling. The
    // code a stands in two offers and appears twice, so nothing is merged.
    QCOMPARE(handout.oneTimeCodes(), (QList<WharfenSelectedCode>{code("a"), code("b"), code("d"), code("a")}));
    WharfenMasterHandout onlyCustom = handout;
    onlyCustom.offers = {handout.offers[1]};
    QVERIFY(onlyCustom.oneTimeCodes().isEmpty());

    // JSON round trips, with and without the optional members.
    QVERIFY(!json::encode(handout).contains(QStringLiteral("usedAt")));
    // The time has 250 milliseconds, so a format that keeps whole seconds would fail the
    // comparison.
    handout.usedAt = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6, 250), Qt::UTC);
    QCOMPARE(json::decode<WharfenMasterHandout>(json::encodeBytes(handout)), handout);
    // An unset member is left out rather than written as null, so an empty state gives an empty
    // object, and the next line reads that object back as the same state.
    QCOMPARE(json::encodeBytes(WharfenMasterCopyState{}), QByteArray("{}"));
    QCOMPARE(json::decode<WharfenMasterCopyState>("{}"), WharfenMasterCopyState{});
    QCOMPARE(json::decode<WharfenPersonalRedemption>(json::encodeBytes(redemption())), redemption());
    // The receipt id takes part in the comparison: the same code without it is a different
    // selection.
    WharfenSelectedCode withoutReceipt = code("a");
    withoutReceipt.receiptID.reset();
    QVERIFY(!(withoutReceipt == code("a")));
}

QTEST_MAIN(SyncSnapshotTest)
#include "tst_syncsnapshot.moc"
