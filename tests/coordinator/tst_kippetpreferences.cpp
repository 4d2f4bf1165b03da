/*
 * Checks how the preferences record is kept on disk: where a scope's file lies, which contents are
 * read or refused, and that a saved record reads back with the same values. Raw JSON is put in
 * place without going through the writer, so that contents it would refuse can still reach the
 * reader. Session and store are used together to find the file, and init() sets up both anew.
 * Reader and writer are held to one set of rules, and a refused write must leave the old bytes in
 * place.
 */
#include "coordinator/KippetPreferences.h"
#include "platform/PlatformError.h"
#include "tests/support/TestSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;
using kippet::testsupport::sessionFor;

namespace {

// Several rows edit this text by replacing exact pieces of it, so its spelling and spacing must
// stay in step with them. A replace() that finds nothing would quietly test the unchanged record.
const QByteArray emptyFile =
    R"({"visibility":[],"desiredVisibility":{},"acknowledgedVisibility":{},"activationAttempts":{},"purchaseAttempts":{}})";
const QString goodID = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

QByteArray withVisibility(const QByteArray &items, const QByteArray &acknowledged = "{}")
{
    return R"({"visibility":)" + items + R"(,"desiredVisibility":{"p1":true},"acknowledgedVisibility":)" + acknowledged
           + R"(,"activationAttempts":{},"purchaseAttempts":{"p1:123":800000000.5}})";
}

QByteArray change(const QString &id, const QString &product, qint64 revision)
{
    return QStringLiteral(R"({"id":"%1","productID":"%2","hidden":true,"expectedRevision":%3})")
        .arg(id, product)
        .arg(revision)
        .toUtf8();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class KippetPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void scopeKeys_data();
    void scopeKeys();
    void missingFileIsEmpty();
    void readsOrRefuses_data();
    void readsOrRefuses();
    void sizeLimitOnReading();
    void roundTrip();
    void oversizedRecordIsNotWritten();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    WharfenOfflineStore m_store;
    memberauth::WharfenMemberSession m_session;
};

// Runs before each test function and each data row. Replacing m_dir deletes the previous folder,
// so no file carries over.
void KippetPreferencesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = {m_dir->path() + QStringLiteral("/OfflinePromos"), QStringLiteral("DEVICE-1")};
    m_session = sessionFor(QUrl(QStringLiteral("https://wharfen.test")));
}

// The key depends on host, port and device id. Letter case, a spelled-out default port and a path
// do not change it, so equivalent addresses share one file, while port 8443 or DEVICE-2 leads to
// another.
void KippetPreferencesTest::scopeKeys_data()
{
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("deviceID");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case of scheme and host") << "HTTPS://Wharfen.TEST" << "DEVICE-1" << true;
    QTest::newRow("explicit port 443") << "https://wharfen.test:443" << "DEVICE-1" << true;
    QTest::newRow("a path") << "https://wharfen.test/base/" << "DEVICE-1" << true;
    QTest::newRow("another port") << "https://wharfen.test:8443" << "DEVICE-1" << false;
    QTest::newRow("another host") << "https://other.test" << "DEVICE-1" << false;
    QTest::newRow("another device") << "https://wharfen.test" << "DEVICE-2" << false;
}

void KippetPreferencesTest::scopeKeys()
{
    QFETCH(QString, baseURL);
    QFETCH(QString, deviceID);
    QFETCH(bool, same);
    const QString key = scopeKey(m_session, m_store);
    QCOMPARE(key.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());
    auto other = m_session;
    other.baseURL = QUrl(baseURL);
    const WharfenOfflineStore store{m_store.root, deviceID};
    QCOMPARE(scopeKey(other, store) == key, same);
    QCOMPARE(coordinator::preferencesPath(other, store) == coordinator::preferencesPath(m_session, m_store), same);
    QVERIFY(coordinator::preferencesPath(m_session, m_store).endsWith(QStringLiteral("/kippet-preferences-") + key
                                                                       + QStringLiteral(".json")));
}

void KippetPreferencesTest::missingFileIsEmpty()
{
    QCOMPARE(coordinator::loadKippetPreferences(m_session, m_store), WharfenKippetPreferences());
}

// An unknown key is ignored, but a missing one, a wrong type, a second change for the same app, a
// malformed id or a negative revision is refused. An empty file is refused too, although a missing
// file counts as an empty record.
void KippetPreferencesTest::readsOrRefuses_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::newRow("empty record") << emptyFile << true;
    QTest::newRow("an additional key") << QByteArray(emptyFile).replace("{\"visibility\"", "{\"extra\":1,\"visibility\"")
                                       << true;
    QTest::newRow("lower-case pending id") << withVisibility("[" + change(goodID.toLower(), "p1", 2) + "]") << true;
    QTest::newRow("attempt with null deadline")
        << QByteArray(emptyFile).replace("\"activationAttempts\":{}",
                                         R"("activationAttempts":{"42":{"attemptedAt":1.5,"deadlineAttempted":null}})")
        << true;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("not an object") << QByteArray("[]") << false;
    QTest::newRow("no purchaseAttempts") << QByteArray(emptyFile).replace(",\"purchaseAttempts\":{}", "") << false;
    QTest::newRow("wrong type") << QByteArray(emptyFile).replace("\"visibility\":[]", "\"visibility\":{}") << false;
    QTest::newRow("two changes for one app")
        << withVisibility("[" + change(goodID, "p1", 1) + "," + change("9E6CCF52-4B0F-4C36-9E8B-3D7C2F0A9B11", "p1", 1)
                          + "]")
        << false;
    QTest::newRow("id not a UUID") << withVisibility("[" + change("not-a-uuid", "p1", 1) + "]") << false;
    QTest::newRow("empty product id") << withVisibility("[" + change(goodID, "", 1) + "]") << false;
    QTest::newRow("negative expected revision") << withVisibility("[" + change(goodID, "p1", -1) + "]") << false;
    QTest::newRow("negative acknowledged revision")
        << withVisibility("[]", R"({"p1":{"hidden":true,"revision":-1}})") << false;
}

void KippetPreferencesTest::readsOrRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    const QString path = coordinator::preferencesPath(m_session, m_store);
    writeFile(path, content);
    bool threw = false;
    try {
        coordinator::loadKippetPreferences(m_session, m_store);
    } catch (...) {
        threw = true;
    }
    QCOMPARE(threw, !readable);
    QCOMPARE(fileBytes(path), content); // reading never changes the file

    // The writer keeps the reader's rules: a record that decodes is written
    // exactly when it would read back, and a refused one leaves the file.
    std::optional<WharfenKippetPreferences> decoded;
    // Content that does not decode gives no record to save, so the test ends early for it. If
    // content decodes but breaks a further rule, the writer has to refuse it just as the reader
    // did.
    try {
        decoded = json::decode<WharfenKippetPreferences>(content);
    } catch (const json::DecodeError &) {
    }
    if (!decoded)
        return;
    bool saved = true;
    try {
        coordinator::saveKippetPreferences(*decoded, m_session, m_store);
    } catch (const PlatformError &) {
        saved = false;
    }
    QCOMPARE(saved, readable);
    // A successful save may rewrite the bytes, for example without the additional key, so they are
    // compared after a refusal only.
    if (!saved)
        QCOMPARE(fileBytes(path), content);
}

void KippetPreferencesTest::sizeLimitOnReading()
{
    const QString path = coordinator::preferencesPath(m_session, m_store);
    QByteArray padded = emptyFile;
    // Trailing spaces are valid JSON, so the padding changes the size and nothing else. A file of
    // exactly preferencesFileLimit bytes is read; one byte more is refused.
    padded.append(QByteArray(coordinator::preferencesFileLimit - padded.size(), ' '));
    writeFile(path, padded);
    QCOMPARE(coordinator::loadKippetPreferences(m_session, m_store), WharfenKippetPreferences());
    writeFile(path, padded + ' ');
    QVERIFY_THROWS_EXCEPTION(PlatformError, coordinator::loadKippetPreferences(m_session, m_store));
}

void KippetPreferencesTest::roundTrip()
{
    WharfenKippetPreferences preferences;
    preferences.visibility = {{goodID, QStringLiteral("p1"), true, 7}};
    preferences.desiredVisibility = {{QStringLiteral("p1"), true}, {QStringLiteral("p2"), false}};
    preferences.acknowledgedVisibility = {{QStringLiteral("p3"), {false, 4}}};
    // The 250 ms check that fractions of a second survive. A quarter is exact in binary, so
    // storing the time as a number loses nothing.
    const QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
    preferences.activationAttempts = {{QStringLiteral("abc"), {at, std::nullopt}},
                                      {QStringLiteral("def"), {at, at.addSecs(-60)}}};
    preferences.purchaseAttempts = {{QStringLiteral("p1:123"), at}};
    coordinator::saveKippetPreferences(preferences, m_session, m_store);

    const QString path = coordinator::preferencesPath(m_session, m_store);
    // Qt's permission bits have one hex digit each for owner, user, group and others, with 4 for
    // read, 2 for write and 1 for execute. The mask 0x7077 skips the user digit, and 0x6000 is 4 +
    // 2 for the owner with nothing for group and others.
    QCOMPARE(int(QFileInfo(path).permissions() & 0x7077), 0x6000); // owner read and write only
    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.contains('\n'));
    // One of the two attempts has a deadline, so the key appears once. The other is written
    // without it, although the reader accepts null as well.
    QCOMPARE(bytes.count("deadlineAttempted"), 1); // none is left out
    QCOMPARE(coordinator::loadKippetPreferences(m_session, m_store), preferences);
}

void KippetPreferencesTest::oversizedRecordIsNotWritten()
{
    WharfenKippetPreferences small;
    small.desiredVisibility.insert(QStringLiteral("p1"), true);
    coordinator::saveKippetPreferences(small, m_session, m_store);
    const QByteArray before = fileBytes(coordinator::preferencesPath(m_session, m_store));

    WharfenKippetPreferences large;
    // An entry such as "product-00000000":true takes 24 bytes with its comma, so 100000 of them
    // come to about 2.4 MB, which has to be over the limit.
    for (int i = 0; i < 100000; ++i)
        large.desiredVisibility.insert(QStringLiteral("product-%1").arg(i, 8, 10, QLatin1Char('0')), true);
    // The size has to be checked before the existing file is replaced, or the small record saved
    // above would be lost.
    QVERIFY_THROWS_EXCEPTION(PlatformError, coordinator::saveKippetPreferences(large, m_session, m_store));
    QCOMPARE(fileBytes(coordinator::preferencesPath(m_session, m_store)), before);
}

QTEST_GUILESS_MAIN(KippetPreferencesTest)
#include "tst_kippetpreferences.moc"
