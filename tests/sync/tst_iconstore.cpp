/*
 * Tests the icon store by itself: the hashed names and keys, the memory limit, and the pair of
 * files kept for each icon. A save writes a JSON record to the icon file and keeps the last good
 * one in the previous file; a look-up tries memory, then the disk, where the previous file stands
 * in for a damaged icon file. Since a store that has saved an icon answers from memory, the tests
 * create a new store on the same folder whenever they want to see what the disk holds. Sessions
 * from member() differ only in their member id.
 */
#include "platform/PlatformError.h"
#include "platform/json/JsonRecord.h"
#include "sync/StateFileNames.h"
#include "sync/icons/WharfenIconStore.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/stat.h>

using namespace kippet;
using kippet::testsupport::sessionFor;
using memberauth::WharfenMemberSession;

namespace {

QByteArray png(QSize size = {32, 32})
{
    return kippet::testsupport::solidImage(size);
}

const QUrl base(QStringLiteral("https://wharfen.test"));
// The odd 250 ms show whether fractions of a second survive being written to the file and read
// back.
const QDateTime savedAt = QDateTime::fromMSecsSinceEpoch(1'750'000'000'250, Qt::UTC);
const QUrl iconURL(QStringLiteral("https://cdn.wharfen.test/assets/app-1.png"));

WharfenMemberSession member(const QString &memberID = QStringLiteral("mem_1"))
{
    auto session = sessionFor(base);
    session.identity.memberID = memberID;
    return session;
}

// Gives the permission bits, or -1 when stat fails, so a missing file can't match an expected
// mode.
int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Creates missing parent folders first. A failed check in here marks the test as failed but leaves
// only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives empty bytes for a file that can't be opened, the same as for an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A valid record of app-1 for member() as the store writes it.
QJsonObject validRecord()
{
    // The damage rows start from this record and mostly change a single field, so a refusal can be
    // traced to that field. The "valid" row proves that the unchanged record is read.
    return QJsonObject{{"version", 1},
                       {"scope", iconScopeKey(member())},
                       {"productID", "app-1"},
                       {"sourceURL", iconURL.toString()},
                       {"savedAt", 774'000'000.5},
                       {"data", QString::fromLatin1(png().toBase64())}};
}

QByteArray bytesOf(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// The record padded with white space to exactly size bytes.
QByteArray paddedTo(const QJsonObject &record, qsizetype size)
{
    // White space after the object is still valid JSON, so only the length differs. size must not
    // be below the record's own length.
    const QByteArray bytes = bytesOf(record);
    return bytes + QByteArray(size - bytes.size(), ' ');
}

using Mutation = std::function<QByteArray(QJsonObject)>;

} // namespace

// Lets a Mutation be a column of test data. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Mutation)

class IconStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hashNames_data();
    void hashNames();
    void scopeKeys();
    void memoryKeepsTheMostRecent();
    void saveKeepsThePreviousGoodRecord();
    void readRefusesDamagedForeignAndLinkedFiles_data();
    void readRefusesDamagedForeignAndLinkedFiles();
    void saveRefusesBadIconsAndAddresses_data();
    void saveRefusesBadIconsAndAddresses();
    void failedFallbackWriteLeavesTheIconFile();
};

void IconStoreTest::hashNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::newRow("abc") << "abc" << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("empty") << "" << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // One character that takes two bytes in UTF-8, so this row pins down the encoding that is
    // hashed.
    QTest::newRow("utf-8") << QStringLiteral("\u00e9") << "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c";
}

void IconStoreTest::hashNames()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QCOMPARE(sha256Hex(text), hex);
    QCOMPARE(digestHexParts(QByteArray::fromHex(hex.toLatin1())).join(QString()), hex);
    // Bytes below 0x10 keep their leading zero. The length 4 is needed because the data begins
    // with a NUL, where a constructor without a length would stop.
    QCOMPARE(digestHexParts(QByteArray("\x00\x0f\xa0\xff", 4)), QStringList({"00", "0f", "a0", "ff"}));
}

void IconStoreTest::scopeKeys()
{
    const QString key = iconScopeKey(QUrl("https://wharfen.test"), "ws_1", "mem_1");
    // Scheme, host, port 443, then the two ids after NUL characters.
    QCOMPARE(key, QStringLiteral("1b4fed3d038f6ca95e32f87b9c32a5c84915f2d5bb70c2ea33f8b4285815e1da"));
    // Letter case in scheme and host, an explicit default port and a path make no difference, so
    // one account keeps one scope however its address is written.
    QCOMPARE(iconScopeKey(QUrl("HTTPS://WHARFEN.TEST"), "ws_1", "mem_1"), key);
    QCOMPARE(iconScopeKey(QUrl("https://wharfen.test:443/base"), "ws_1", "mem_1"), key);
    // A port other than the default is part of the key. Spelling out the hashed text also fixes
    // the separators: with NUL between them, "ab" and "c" can't give the same text as "a" and
    // "bc".
    QCOMPARE(iconScopeKey(QUrl("https://wharfen.test:8443"), "ws_1", "mem_1"),
             sha256Hex(QStringLiteral("https://wharfen.test:8443") + QChar(0) + "ws_1" + QChar(0) + "mem_1"));
    // The position of the ids counts: swapping workspace and member gives another scope.
    QVERIFY(iconScopeKey(QUrl("https://wharfen.test"), "mem_1", "ws_1") != key);
    QVERIFY(iconScopeKey(QUrl("https://other.test"), "ws_1", "mem_1") != key);
    QCOMPARE(iconScopeKey(sessionFor(base)), key);
    QCOMPARE(WharfenIconStore::memoryKey(sessionFor(base), "app-1"), key + "/" + sha256Hex("app-1"));
}

void IconStoreTest::memoryKeepsTheMostRecent()
{
    const WharfenIconStore::Icon icon{png(), iconURL.toString(), savedAt};
    // Limits below 1 are raised to 1, so the latest icon is kept in every case.
    for (int limit : {0, -3, 1}) {
        // No such folder exists, so whatever the store finds comes from memory.
        WharfenIconStore store(QStringLiteral("/nonexistent"), limit);
        QCOMPARE(store.memoryLimit(), 1);
        store.remember(icon, "A");
        store.remember(icon, "B");
        QCOMPARE(store.recent(), QStringList({"B"}));
        QVERIFY(!store.inMemory("A"));
    }
    WharfenIconStore store(QStringLiteral("/nonexistent"), 2);
    // With room for two, A and B give [A, B], the second A moves it to the end as [B, A], and C
    // pushes out B, leaving [A, C]. recent() lists the least recently used first.
    for (const char *key : {"A", "B", "A", "C"})
        store.remember(icon, key);
    QCOMPARE(store.recent(), QStringList({"A", "C"}));
    QVERIFY(store.inMemory("A") && store.inMemory("C") && !store.inMemory("B"));

    // A look-up counts as a use.
    WharfenIconStore twoApps(QStringLiteral("/nonexistent"), 2);
    const auto session = member();
    // The keys have to be made by memoryKey(), because icon() looks up by app id and session.
    twoApps.remember(icon, WharfenIconStore::memoryKey(session, "x"));
    twoApps.remember(icon, WharfenIconStore::memoryKey(session, "y"));
    // This moves x behind y, so z pushes out y. Without it, x would be the older one and would go.
    QCOMPARE(twoApps.icon("x", session).value(), icon);
    twoApps.remember(icon, "z");
    QVERIFY(twoApps.inMemory(WharfenIconStore::memoryKey(session, "x")));
    QVERIFY(!twoApps.inMemory(WharfenIconStore::memoryKey(session, "y")));
}

// Follows the two files through three saves. The first record goes to both, the second replaces
// only the icon file, and after that file is damaged the third save must leave the first record as
// the previous one.
void IconStoreTest::saveKeepsThePreviousGoodRecord()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Kippet/IconsV1");
    const auto session = member();
    const QString scope = iconScopeKey(session);
    const QString iconPath = WharfenIconStore::iconFilePath(root, scope, "app-1");
    const QString previousPath = WharfenIconStore::previousFilePath(root, scope, "app-1");
    QCOMPARE(QFileInfo(iconPath).fileName(), sha256Hex("app-1") + ".icon");

    WharfenIconStore store(root);
    const QByteArray first = png({16, 16});
    const auto saved = store.save(first, iconURL, "app-1", session, savedAt);
    QCOMPARE(saved.data, first);
    QCOMPARE(saved.sourceURL, iconURL.toString());
    // There is no earlier record at the first save, so the new one serves as its own fallback. The
    // mode checks below also prove that both files exist, as readFile() gives empty bytes for a
    // missing one.
    QCOMPARE(readFile(iconPath), readFile(previousPath));
    QCOMPARE(mode(iconPath), 0600);
    QCOMPARE(mode(previousPath), 0600);
    QCOMPARE(mode(QFileInfo(iconPath).absolutePath()), 0700);
    QCOMPARE(mode(root), 0700);
    const QByteArray firstRecord = readFile(iconPath);

    const QUrl secondURL("https://cdn.wharfen.test/assets/app-1@2x.png");
    store.save(png({24, 24}), secondURL, "app-1", session, savedAt.addSecs(60));
    // Only the icon file holds the second record now; the previous file has the first, byte for
    // byte.
    QCOMPARE(readFile(previousPath), firstRecord);

    // A fresh store reads the disk; the same account in it sees the icon,
    // another member of the workspace does not.
    {
        WharfenIconStore fresh(root);
        const auto icon = fresh.icon("app-1", session);
        QVERIFY(icon);
        QCOMPARE(icon->data, png({24, 24}));
        QCOMPARE(icon->sourceURL, secondURL.toString());
        QCOMPARE(icon->savedAt.toMSecsSinceEpoch(), savedAt.addSecs(60).toMSecsSinceEpoch());
        QVERIFY(!fresh.icon("app-1", member("mem_2")));
        QVERIFY(!fresh.icon("app-2", session));
    }

    // A damaged icon file: the previous record shows, and stays where it is.
    writeFile(iconPath, "{\"version\":1");
    WharfenIconStore afterDamage(root);
    const auto fallback = afterDamage.icon("app-1", session);
    QVERIFY(fallback);
    QCOMPARE(fallback->data, first);
    // A look-up only reads: it neither repairs nor removes the damaged file.
    QCOMPARE(readFile(iconPath), QByteArray("{\"version\":1"));
    // The store that saved still answers from memory.
    QCOMPARE(store.icon("app-1", session).value().data, png({24, 24}));

    // The next save keeps the good previous record, not the damaged file.
    afterDamage.save(png({40, 40}), iconURL, "app-1", session, savedAt.addSecs(120));
    // Had the save copied the icon file over without checking it, the last good record would have
    // been lost.
    QCOMPARE(readFile(previousPath), firstRecord);
}

void IconStoreTest::readRefusesDamagedForeignAndLinkedFiles_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("read");

    auto row = [](const char *name, Mutation mutation, bool read) { QTest::newRow(name) << mutation << read; };
    row("valid", [](QJsonObject r) { return bytesOf(r); }, true);
    // The size limit includes its end value: 2,800,000 bytes are read, and one more space makes
    // the same record too long.
    row("exactly 2,800,000 bytes", [](QJsonObject r) { return paddedTo(r, 2'800'000); }, true);
    row("2,800,001 bytes", [](QJsonObject r) { return paddedTo(r, 2'800'001); }, false);
    row("empty", [](QJsonObject) { return QByteArray(); }, false);
    row("not JSON", [](QJsonObject) { return QByteArray("not json"); }, false);
    row("version 2", [](QJsonObject r) { r["version"] = 2; return bytesOf(r); }, false);
    row("other scope", [](QJsonObject r) { r["scope"] = iconScopeKey(member("mem_2")); return bytesOf(r); }, false);
    row("other app", [](QJsonObject r) { r["productID"] = "app-2"; return bytesOf(r); }, false);
    row("app id in other case", [](QJsonObject r) { r["productID"] = "APP-1"; return bytesOf(r); }, false);
    row("source of 8192 bytes", [](QJsonObject r) {
        // The address up to its last slash is 25 bytes long, so 8192 - 25 letters bring it to
        // exactly 8192.
        r["sourceURL"] = "https://cdn.wharfen.test/" + QString(8192 - 25, 'a');
        return bytesOf(r);
    }, true);
    row("source of 8193 bytes", [](QJsonObject r) {
        // 25 bytes, 8166 letters and a two-byte character make 8193 bytes but only 8192
        // characters, so the row fails if the limit counts characters.
        r["sourceURL"] = "https://cdn.wharfen.test/" + QString(8192 - 26, 'a') + QStringLiteral("\u00e9");
        return bytesOf(r);
    }, false);
    // Decodes well as base64, so the refusal has to come from checking the image itself.
    row("data not an image", [](QJsonObject r) { r["data"] = QString::fromLatin1(QByteArray("<html/>").toBase64()); return bytesOf(r); }, false);
    row("data not base64", [](QJsonObject r) { r["data"] = "***"; return bytesOf(r); }, false);
    row("savedAt missing", [](QJsonObject r) { r.remove("savedAt"); return bytesOf(r); }, false);
    row("savedAt as text", [](QJsonObject r) { r["savedAt"] = "2025-01-01"; return bytesOf(r); }, false);
}

void IconStoreTest::readRefusesDamagedForeignAndLinkedFiles()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, read);

    QTemporaryDir dir;
    const auto session = member();
    const QString scope = iconScopeKey(session);
    const QString iconPath = WharfenIconStore::iconFilePath(dir.path(), scope, "app-1");
    const QString previousPath = WharfenIconStore::previousFilePath(dir.path(), scope, "app-1");
    const QByteArray bytes = mutation(validRecord());

    // As the icon file alone, and as the previous file alone.
    for (const QString &path : {iconPath, previousPath}) {
        writeFile(path, bytes);
        WharfenIconStore store(dir.path());
        QCOMPARE(bool(store.icon("app-1", session)), read);
        // A refused record must not enter memory, where later look-ups would find it unchecked.
        QCOMPARE(store.inMemory(WharfenIconStore::memoryKey(session, "app-1")), read);
        QVERIFY(QFile::remove(path));
    }

    // Linked in place of a file, it never counts.
    const QString elsewhere = dir.filePath("elsewhere.json");
    writeFile(elsewhere, bytes);
    // The folder is still there from the loop above. In the "valid" row the link leads to a
    // perfectly good record, so it is refused for being a link and not for its content.
    QVERIFY(QFile::link(elsewhere, iconPath));
    QVERIFY(!WharfenIconStore(dir.path()).icon("app-1", session));
}

void IconStoreTest::saveRefusesBadIconsAndAddresses_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QUrl>("url");
    // Code 0 marks the rows in which the save must succeed.
    QTest::addColumn<int>("code");

    const QByteArray image = png();
    QTest::newRow("not an image") << QByteArray("<html/>") << iconURL << WharfenIconStore::cannotDecodeContentData;
    // The first half still has the PNG signature, so looking at the opening bytes alone would not
    // be enough to refuse it.
    QTest::newRow("cut short") << image.left(image.size() / 2) << iconURL << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("http") << image << QUrl("http://cdn.wharfen.test/a.png") << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("no host") << image << QUrl("https:///a.png") << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("relative") << image << QUrl("/assets/a.png") << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("user") << image << QUrl("https://me@cdn.wharfen.test/a.png") << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("password") << image << QUrl("https://:pw@cdn.wharfen.test/a.png") << WharfenIconStore::cannotDecodeContentData;
    // 25 bytes before the letters plus 8168 letters make 8193, one over the limit that the next
    // row just meets.
    QTest::newRow("8193 bytes") << image << QUrl("https://cdn.wharfen.test/" + QString(8192 - 24, 'a'))
                                << WharfenIconStore::cannotDecodeContentData;
    QTest::newRow("8192 bytes") << image << QUrl("https://cdn.wharfen.test/" + QString(8192 - 25, 'a')) << 0;
    QTest::newRow("upper-case scheme") << image << QUrl("HTTPS://cdn.wharfen.test/a.png") << 0;
}

void IconStoreTest::saveRefusesBadIconsAndAddresses()
{
    QFETCH(QByteArray, data);
    QFETCH(QUrl, url);
    QFETCH(int, code);

    QTemporaryDir dir;
    const QString root = dir.filePath("IconsV1");
    WharfenIconStore store(root);
    const auto session = member();
    try {
        const auto icon = store.save(data, url, "app-1", session, savedAt);
        // Reached only when save() did not throw, so a row that expects a refusal fails here.
        QCOMPARE(code, 0);
        QCOMPARE(icon.sourceURL.toUtf8().size(), url.toString(QUrl::FullyEncoded).toUtf8().size());
        // A new store on the same folder has nothing in memory, so this compares the returned icon
        // with what was written to disk.
        QCOMPARE(WharfenIconStore(root).icon("app-1", session).value(), icon);
    } catch (const PlatformError &error) {
        QCOMPARE(error.domain(), PlatformError::urlDomain);
        QCOMPARE(error.code(), code);
        // The checks come before any writing: a refused save does not even create the root folder.
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(!store.inMemory(WharfenIconStore::memoryKey(session, "app-1")));
    }
}

// Pins down the order inside save(): the previous file is written before the icon file, and memory
// changes only once the writes have succeeded. With another order, a failure halfway would leave a
// new icon on disk or in memory after a save that threw.
void IconStoreTest::failedFallbackWriteLeavesTheIconFile()
{
    QTemporaryDir dir;
    const auto session = member();
    WharfenIconStore store(dir.path());
    store.save(png({16, 16}), iconURL, "app-1", session, savedAt);
    const QString iconPath = WharfenIconStore::iconFilePath(dir.path(), iconScopeKey(session), "app-1");
    const QString previousPath = WharfenIconStore::previousFilePath(dir.path(), iconScopeKey(session), "app-1");
    const QByteArray before = readFile(iconPath);

    // A folder in place of the previous file: its write fails.
    QVERIFY(QFile::remove(previousPath));
    QVERIFY(QDir().mkdir(previousPath));
    // The inner folder keeps the outer one from being empty, so a plain rmdir could not clear it
    // out of the way.
    QVERIFY(QDir(previousPath).mkdir("keep"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, store.save(png({24, 24}), iconURL, "app-1", session, savedAt.addSecs(1)));
    QCOMPARE(readFile(iconPath), before);
    // The store still answers with the 16 by 16 icon, in agreement with the untouched file.
    QCOMPARE(store.icon("app-1", session).value().data, png({16, 16}));
}

QTEST_GUILESS_MAIN(IconStoreTest)
#include "tst_iconstore.moc"
