/*
 * Exercises the file that holds saved generation requests: the key that names it, what the reader
 * accepts, what the writer refuses, and the size limits of a body and of the whole file. Several
 * tests write raw bytes or call the encoder directly, so the reader meets contents the writer
 * would never produce. The path is derived from the session and the store, and init replaces the
 * store before each run, so it has to be asked for inside a test. A rejected load or save must
 * leave the bytes on disk as they were.
 */
#include "generation/GenerationIntents.h"
#include "platform/time/DateTime.h"
#include "tests/generation/generation_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;
using namespace kippet::testsupport;

namespace {

const QString id1 = QStringLiteral("0D7E3C9A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
const QString id2 = QStringLiteral("1D7E3C9A-1B2C-4D5E-8F90-A1B2C3D4E5F6");

// Runs the callable and hands back the PlatformError it throws. A normal return gives a default
// PlatformError, whose empty description the tests read as "nothing was thrown"; an exception of
// another type passes through and fails the test.
template <class F>
PlatformError platformErrorOf(F &&f)
{
    try {
        f();
    } catch (const PlatformError &error) {
        return error;
    }
    return {};
}

} // namespace

class TestGenerationIntents : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    WharfenOfflineStore m_store;
    memberauth::WharfenMemberSession m_session = generationSession(QUrl("https://wharfen.app"));
    QString path() const { return generationIntentsPath(m_session, m_store); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The folder is named after the test function, which is the same for each data row, so the
        // rows of one test share a folder and write their file anew.
        m_store = {m_dir.filePath(QStringLiteral("OfflinePromos-%1").arg(QTest::currentTestFunction())),
                   QStringLiteral("DEV-1")};
    }

    void scopeKeys_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("same");
        QTest::newRow("itself") << "https://wharfen.app" << "mem_1" << "ws_1" << "DEV-1" << true;
        QTest::newRow("case of scheme and host") << "HTTPS://Wharfen.APP" << "mem_1" << "ws_1" << "DEV-1" << true;
        // Path and query do not count, and port 443 written out equals https without a port.
        QTest::newRow("path, query and port 443") << "https://wharfen.app:443/api/v2?x=1" << "mem_1" << "ws_1" << "DEV-1" << true;
        // The scheme itself is part of the key: http is keyed with port 443 too, as
        // httpIsKeyedWithPort443 shows, yet it must not match https.
        QTest::newRow("http without a port") << "http://wharfen.app" << "mem_1" << "ws_1" << "DEV-1" << false;
        QTest::newRow("other port") << "https://wharfen.app:8443" << "mem_1" << "ws_1" << "DEV-1" << false;
        QTest::newRow("other member") << "https://wharfen.app" << "mem_2" << "ws_1" << "DEV-1" << false;
        // Differs from ws_1 in case alone. Host names are compared without case, workspace and
        // device ids are not.
        QTest::newRow("other workspace") << "https://wharfen.app" << "mem_1" << "WS_1" << "DEV-1" << false;
        QTest::newRow("other device") << "https://wharfen.app" << "mem_1" << "ws_1" << "dev-1" << false;
    }
    void scopeKeys()
    {
        QFETCH(QString, base);
        QFETCH(QString, member);
        QFETCH(QString, workspace);
        QFETCH(QString, device);
        QFETCH(bool, same);
        const QString reference = scopeKey(m_session, {"/x", "DEV-1"});
        // A fixed value, because the key is part of the file name: if its derivation changed,
        // requests already saved under the old name would no longer be found.
        QCOMPARE(reference, QStringLiteral("85cc0caa287951aea0ab6b44f8e6637a3fb52349da1a03fc29bc8172b42009f8"));
        // The two stores have different roots, /x and /y, so a match also shows that the root
        // stays out of the key.
        QCOMPARE(scopeKey(generationSession(QUrl(base), member, workspace), {"/y", device}) == reference, same);
    }

    void httpIsKeyedWithPort443()
    {
        QCOMPARE(scopeKey(generationSession(QUrl("http://wharfen.app")), m_store),
                 scopeKey(generationSession(QUrl("http://wharfen.app:443")), m_store));
    }

    void noFileIsAnEmptyList()
    {
        QCOMPARE(loadGenerationIntents(m_session, m_store), QList<WharfenGenerationIntent>());
        // Reading must not create the folder either.
        QVERIFY(!QFileInfo::exists(m_store.root));
    }

    void roundTrip()
    {
        WharfenGenerationIntent first = generationIntent(id1, "p1", QDateTime::fromMSecsSinceEpoch(1768500000123));
        first.job = generationJob(generationRequest(id1), "p1", "needsImportReview", "reviewImport", 7);
        first.job->result = WharfenGenerationResult{"w-offer", 10, 0, 0, "IMPORT-1"};
        first.action = "import";
        // The explicit length keeps the two bytes after the 22 characters of JSON: a zero byte,
        // which would otherwise end the string, and one that is not valid UTF-8. The body must
        // come back byte for byte.
        first.actionJSON = QByteArray("{\"expectedRevision\":7}\x00\xff", 24);
        first.outcomeUncertain = true;
        first.needsOfflineSync = true;
        WharfenGenerationIntent second = generationIntent(id2.toLower(), "p2", QDateTime::fromMSecsSinceEpoch(1768500000999));
        second.requestJSON = QByteArray(generation::requestBodyLimit, 'x'); // the limit is allowed
        second.canRefreshReview = true;
        second.discardedUnstarted = true;
        const QList<WharfenGenerationIntent> list = {first, second};

        saveGenerationIntents(list, m_session, m_store);
        // Qt reports the current user's rights beside the owner's, so both pairs are expected. The
        // exact comparison also rules out access for group and others.
        QCOMPARE(QFileInfo(path()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFileInfo(path()).fileName(), "generation-" + scopeKey(m_session, m_store) + ".json");
        QVERIFY(!fileBytes(path()).contains('\n'));
        QCOMPARE(loadGenerationIntents(m_session, m_store), list);

        // An empty list is written as an empty array; the file is not removed.
        saveGenerationIntents({}, m_session, m_store);
        QCOMPARE(fileBytes(path()), QByteArray("[]"));
    }

    void readingRules()
    {
        QDir().mkpath(m_store.root);
        // Missing optionals, a null job and unknown keys read; required keys are required.
        QVERIFY(writeFileBytes(path(), R"([{"id":")" + id1.toUtf8() + R"(","productID":"p1","requestJSON":"","createdAt":1.5,)"
                         R"("outcomeUncertain":false,"job":null,"futureKey":[1,2]}])"));
        const QList<WharfenGenerationIntent> read = loadGenerationIntents(m_session, m_store);
        QCOMPARE(read.size(), 1);
        QVERIFY(!read[0].job && !read[0].action && !read[0].actionJSON && !read[0].needsOfflineSync);
        QCOMPARE(read[0].createdAt, datetime::fromReferenceSeconds(1.5));

        // In turn: an empty file, an object in place of the array, an entry without its required
        // keys, a body that cannot be decoded, and a date given as text.
        for (const QByteArray &bad : {QByteArray(), QByteArray("{}"), QByteArray(R"([{"id":"x"}])"),
                                      QByteArray(R"([{"id":")" + id1.toUtf8() + R"(","productID":"p1","requestJSON":"%%%","createdAt":1,"outcomeUncertain":false}])"),
                                      QByteArray(R"([{"id":")" + id1.toUtf8() + R"(","productID":"p1","requestJSON":"","createdAt":"2026","outcomeUncertain":false}])")}) {
            QVERIFY(writeFileBytes(path(), bad));
            QVERIFY_THROWS_EXCEPTION(json::DecodeError, loadGenerationIntents(m_session, m_store));
            // A failed read must not repair or clear the file, since it may still hold the one
            // record of a request.
            QCOMPARE(fileBytes(path()), bad);
        }
        QVERIFY(writeFileBytes(path(), "[]"));
        QVERIFY(loadGenerationIntents(m_session, m_store).isEmpty());
    }

    void invalidContents_data()
    {
        QTest::addColumn<QString>("secondID");
        QTest::addColumn<QString>("productID");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fine") << id2 << "p1" << 10 << true;
        // Ids are compared as exact text here, so the same UUID in another case counts as a second
        // entry.
        QTest::newRow("ids differ only in case") << id1.toLower() << "p1" << 10 << true;
        QTest::newRow("same id") << id1 << "p1" << 10 << false;
        // QUuid would accept the braces; the file's rule is stricter.
        QTest::newRow("not a uuid") << "{" + id2 + "}" << "p1" << 10 << false;
        QTest::newRow("empty product") << id2 << "" << 10 << false;
        QTest::newRow("body at the limit") << id2 << "p1" << 128000 << true;
        QTest::newRow("body over the limit") << id2 << "p1" << 128001 << false;
    }
    void invalidContents()
    {
        QFETCH(QString, secondID);
        QFETCH(QString, productID);
        QFETCH(int, bodySize);
        QFETCH(bool, valid);
        WharfenGenerationIntent second = generationIntent(secondID, productID, QDateTime::fromSecsSinceEpoch(1768500000));
        second.requestJSON = QByteArray(bodySize, 'b');
        const QList<WharfenGenerationIntent> list{generationIntent(id1, "p1", QDateTime::fromSecsSinceEpoch(1768500000)),
                                                  second};
        // Encoded without saveGenerationIntents, so that invalid lists reach the disk and the
        // reader has to find the fault itself.
        const QByteArray bytes = json::encodeBytes(list);
        QDir().mkpath(m_store.root);
        QVERIFY(writeFileBytes(path(), bytes));
        const PlatformError error = platformErrorOf([&] { loadGenerationIntents(m_session, m_store); });
        QCOMPARE(error.is(PlatformError::urlDomain, PlatformError::urlCannotParseResponse), !valid);
        QCOMPARE(fileBytes(path()), bytes);

        // The writer refuses what the reader refuses, names why, and leaves
        // the earlier file; nothing is pruned to make room for it.
        QVERIFY(writeFileBytes(path(), "[]"));
        const PlatformError refused = platformErrorOf([&] { saveGenerationIntents(list, m_session, m_store); });
        QCOMPARE(refused.description().isEmpty(), valid);
        // A body of 128,001 bytes is refused as invalid contents. The too-large error belongs to
        // the size of the whole file.
        QVERIFY(!generation::isTooLargeError(refused));
        QCOMPARE(fileBytes(path()), valid ? bytes : QByteArray("[]"));
    }

    void fileSizeLimits()
    {
        QDir().mkpath(m_store.root);
        // Two brackets and limit minus two spaces make exactly the limit. Trailing spaces are
        // valid JSON, so size is the one thing that can cause a refusal.
        QByteArray padded = "[]" + QByteArray(generation::intentsFileLimit - 2, ' ');
        QVERIFY(writeFileBytes(path(), padded));
        QVERIFY(loadGenerationIntents(m_session, m_store).isEmpty());
        QVERIFY(writeFileBytes(path(), padded + ' '));
        QVERIFY(generation::isTooLargeError(platformErrorOf([&] { loadGenerationIntents(m_session, m_store); })));

        // A list whose JSON is exactly the limit is written; one byte more is not.
        WharfenGenerationIntent intent = generationIntent(id1, "p1", QDateTime::fromSecsSinceEpoch(1768500000));
        // An empty action puts the key and its quotes into the measured base, so each letter added
        // afterwards costs exactly one byte and base plus (limit - base) letters lands on the
        // limit.
        intent.action = QString();
        const qsizetype base = json::encodeBytes(QList<WharfenGenerationIntent>{intent}).size();
        intent.action = QString(generation::intentsFileLimit - base, 'a');
        saveGenerationIntents({intent}, m_session, m_store);
        QCOMPARE(QFileInfo(path()).size(), generation::intentsFileLimit);
        QCOMPARE(loadGenerationIntents(m_session, m_store).value(0), intent);

        const QByteArray before = fileBytes(path());
        intent.action->append('a');
        QVERIFY(generation::isTooLargeError(platformErrorOf([&] { saveGenerationIntents({intent}, m_session, m_store); })));
        QCOMPARE(fileBytes(path()), before);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated moc code has to be included
// after it.
QTEST_GUILESS_MAIN(TestGenerationIntents)
#include "tst_generationintents.moc"
