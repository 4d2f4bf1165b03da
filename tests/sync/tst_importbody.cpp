/*
 * Checks how an import upload is put together and measured before it is sent. One table feeds
 * makeImportRequestBody() and compares the whole JSON object, or expects an error when the
 * expected object is empty. The other builds texts and bodies that sit exactly on a size limit or
 * one byte past it, and passes them to checkImportRequestSize(). Both tests reach the error branch
 * through a thrown WharfenPromoAPIError, which is compared as a whole.
 */
#include "api/WharfenPromoAPIError.h"
#include "library/import/PromoCSVParser.h"
#include "platform/json/JsonRecord.h"
#include "sync/upload/ImportRequestBody.h"

#include <QJsonDocument>
#include <QTest>

using namespace kippet;

namespace {

using OptionalInt = std::optional<qint64>;

const QString requestID = QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
const QString reviewAgain = QStringLiteral("This import needs to be reviewed again before continuing.");

// Text that doesn't parse gives an empty object, which body() reads as "an error is expected". A
// typo in a row's JSON therefore fails that row instead of weakening it.
QJsonObject parsedObject(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The codes text whose upload body, for offer "o1" with nothing else, is
// exactly bodyBytes long in compact JSON: escaped line breaks count twice.
QString codesForBodyOf(qint64 bodyBytes)
{
    // Measures the body with empty codes, so the rest is filled by the codes alone. With the
    // fields of the "plain" row that is 55 bytes, so a body of 4,294,304 leaves 4,294,249:
    // 2,147,124 line breaks at two bytes each and one "A" for the odd byte.
    const qint64 overhead = json::serialize(makeImportRequestBody("o1", "", false, {}, "", "", {})).size();
    const qint64 room = bodyBytes - overhead;
    return QString(room / 2, QLatin1Char('\n')) + QString(room % 2, QLatin1Char('A'));
}

} // namespace

// Lets QtTest carry the optional in a table column; the macro has to stand at global scope,
// outside the namespaces.
Q_DECLARE_METATYPE(OptionalInt)

class ImportBodyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void body_data();
    void body();
    void sizeCheck_data();
    void sizeCheck();
};

void ImportBodyTest::body_data()
{
    QTest::addColumn<QString>("offerID");
    QTest::addColumn<bool>("publish");
    QTest::addColumn<OptionalInt>("webCodes");
    QTest::addColumn<QString>("batchID");
    QTest::addColumn<QString>("importID");
    QTest::addColumn<OptionalInt>("generation");
    QTest::addColumn<QJsonObject>("expected"); // empty: the review-again error

    const OptionalInt none;
    QTest::newRow("plain") << "o1" << false << none << "" << "" << none
                           << parsedObject(R"({"offerId":"o1","rawCodes":"AB","publishToWebsite":false})");
    QTest::newRow("no id, no check of the generation") << "o1" << true << OptionalInt(12) << "batch-9" << "" << none
        << parsedObject(R"({"offerId":"o1","rawCodes":"AB","publishToWebsite":true,"webCodeCount":12,"appleBatchId":"batch-9"})");
    // Zero is a value and goes into the body, while an empty optional leaves the field out.
    // Testing the count for truth would merge the two cases.
    QTest::newRow("zero web codes are sent") << "o1" << true << OptionalInt(0) << "" << "" << none
        << parsedObject(R"({"offerId":"o1","rawCodes":"AB","publishToWebsite":true,"webCodeCount":0})");
    QTest::newRow("import id") << "o1" << false << none << "" << requestID << OptionalInt(3)
        << parsedObject(R"({"offerId":"o1","rawCodes":"AB","publishToWebsite":false,
                      "importRequestId":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","resetGeneration":3,
                      "restoreDeletedUnused":true})");
    QTest::newRow("upper-case id kept as given, generation 0") << "o1" << false << none << "" << requestID.toUpper()
        << OptionalInt(0)
        << parsedObject(R"({"offerId":"o1","rawCodes":"AB","publishToWebsite":false,
                      "importRequestId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","resetGeneration":0,
                      "restoreDeletedUnused":true})");
    // An import id adds restoreDeletedUnused; the exact, case-sensitive offer ID "default" adds
    // restoreDefaultOffer on top.
    QTest::newRow("default offer") << "default" << false << none << "" << requestID << OptionalInt(3)
        << parsedObject(R"({"offerId":"default","rawCodes":"AB","publishToWebsite":false,
                      "importRequestId":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","resetGeneration":3,
                      "restoreDeletedUnused":true,"restoreDefaultOffer":true})");
    QTest::newRow("Default is another offer") << "Default" << false << none << "" << requestID << OptionalInt(3)
        << parsedObject(R"({"offerId":"Default","rawCodes":"AB","publishToWebsite":false,
                      "importRequestId":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","resetGeneration":3,
                      "restoreDeletedUnused":true})");
    QTest::newRow("id not a uuid") << "o1" << false << none << "" << "abc" << OptionalInt(3) << QJsonObject();
    // QUuid itself parses the braced form, so accepting whatever QUuid can read would let this row
    // through.
    QTest::newRow("uuid in braces") << "o1" << false << none << "" << "{" + requestID + "}" << OptionalInt(3)
                                    << QJsonObject();
    QTest::newRow("id without generation") << "default" << false << none << "" << requestID << none << QJsonObject();
}

void ImportBodyTest::body()
{
    QFETCH(QString, offerID);
    QFETCH(bool, publish);
    QFETCH(OptionalInt, webCodes);
    QFETCH(QString, batchID);
    QFETCH(QString, importID);
    QFETCH(OptionalInt, generation);
    QFETCH(QJsonObject, expected);

    try {
        const QJsonObject body =
            makeImportRequestBody(offerID, QStringLiteral("AB"), publish, webCodes, batchID, importID, generation);
        // Either branch checks the expectation first, so a row fails with a clear message when a
        // body comes back instead of an error, or the other way round.
        QVERIFY2(!expected.isEmpty(), "the body was made where an error was expected");
        QCOMPARE(body, expected);
    } catch (const WharfenPromoAPIError &error) {
        QVERIFY2(expected.isEmpty(), qPrintable(error.message));
        QCOMPARE(error, WharfenPromoAPIError(0, reviewAgain));
    }
}

void ImportBodyTest::sizeCheck_data()
{
    QTest::addColumn<QString>("codes");
    QTest::addColumn<bool>("accepted");

    const qint64 limit = PromoCSVParser::maximumBytes;
    QTest::newRow("text at its limit") << QString(limit, QLatin1Char('A')) << true;
    QTest::newRow("text one byte over") << QString(limit + 1, QLatin1Char('A')) << false;
    // The limit counts UTF-8 bytes, not characters.
    QTest::newRow("two-byte text at its limit") << QString(limit / 2, QChar(0xe9)) << true;
    // Each character here takes two bytes, so limit / 2 of them fill the limit exactly and the "A"
    // is the one byte over. This holds while the limit is an even number.
    QTest::newRow("two-byte text one byte over") << QString(limit / 2, QChar(0xe9)) + "A" << false;
    // Line breaks keep the text at about half the body's size, so these two rows meet the limit of
    // the body and not that of the text.
    QTest::newRow("body at its limit") << codesForBodyOf(4'294'304) << true;
    QTest::newRow("body one byte over") << codesForBodyOf(4'294'305) << false;
}

void ImportBodyTest::sizeCheck()
{
    QFETCH(QString, codes);
    QFETCH(bool, accepted);

    const QJsonObject body = makeImportRequestBody("o1", codes, false, {}, "", "", {});
    try {
        checkImportRequestSize(codes, body);
        QVERIFY(accepted);
    } catch (const WharfenPromoAPIError &error) {
        QVERIFY2(!accepted, qPrintable(error.message));
        // The message helper returns an optional that has to hold a value for both kinds of
        // refusal, too long a text and too long a body.
        QCOMPARE(error, WharfenPromoAPIError(413, *PromoCSVParser::uploadTooLargeMessage(codes, 1LL << 40),
                                             QStringLiteral("local_import_too_large")));
    }
}

QTEST_GUILESS_MAIN(ImportBodyTest)
#include "tst_importbody.moc"
