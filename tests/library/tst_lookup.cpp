/*
 * Tests the App Store lookup in two layers against a test HTTPS server. isPaidOnAppStore turns a
 * failed or unusable lookup into a plain false, while appStoreLookup reports the same failures as
 * typed errors. A test sets a canned reply with answer(), passes connection() to the call, drives
 * the task to its end with await or awaitError, then checks the result and, for the paid check,
 * the recorded request.
 */
#include "library/lookup/AppStoreLookup.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/AppStoreLookupHost.h"

#include <QTest>
#include <QTimer>

#include <memory>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;
using kippet::testsupport::AppStoreLookupHost;
using kippet::testsupport::lookupAnswer;
using kippet::testsupport::lookupListing;
using kippet::testsupport::lookupListings;
using kippet::testsupport::TestHttpsServer;

// QTest data columns need a type known to Qt's meta-type system; this lets a whole Response be a
// cell.
Q_DECLARE_METATYPE(TestHttpsServer::Response)

class TestLookup : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStoreLookupHost> m_lookup;

    AppStoreLookupConnection connection() const { return m_lookup->connection(); }

private Q_SLOTS:
    // QTest runs this before each data row too, so every row starts with a new host and an empty
    // request list.
    void init() { m_lookup = std::make_unique<AppStoreLookupHost>(); }
    void cleanup() { m_lookup.reset(); }

    void paidOrFree_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<TestHttpsServer::Response>("response");
        QTest::addColumn<bool>("paid");
        QTest::addColumn<QString>("sentId"); // empty: no request at all

        // The match sits second, so a search that gave up at listing 999 would answer false.
        QTest::newRow("second listing matches, paid")
            << "123" << lookupAnswer(lookupListings({lookupListing("999", "4.99"), lookupListing("123", "0.99")}))
            << true << "123";
        // The first match decides: price 0 means not paid, and the 2.99 behind it is not
        // consulted.
        QTest::newRow("first matching listing free, a later one paid")
            << "123" << lookupAnswer(lookupListings({lookupListing("123", "0"), lookupListing("123", "2.99")}))
            << false << "123";
        // A missing price counts as not paid and does not send the search on to the next match.
        QTest::newRow("matching listing without price")
            << "123" << lookupAnswer(lookupListings({lookupListing("123", ""), lookupListing("123", "2.99")}))
            << false << "123";
        QTest::newRow("null trackId is skipped")
            << "123" << lookupAnswer(lookupListings({lookupListing("null", "9.99"), lookupListing("123", "1")}))
            << true << "123";
        QTest::newRow("no matching listing")
            << "123" << lookupAnswer(lookupListings({lookupListing("124", "1")})) << false << "123";
        QTest::newRow("no listings") << "123" << lookupAnswer(lookupListings({})) << false << "123";
        // The id is compared as a number, so "+123" matches 123, yet the request carries the text
        // unchanged.
        QTest::newRow("plus sign is sent as typed")
            << "+123" << lookupAnswer(lookupListings({lookupListing("123", "1.99")})) << true << "+123";
        QTest::newRow("listing without trackName: undecodable")
            << "123" << lookupAnswer(lookupListings({lookupListing("123", "1.99", "")})) << false << "123";
        // The added quotes make trackId a JSON string where a number is expected.
        QTest::newRow("trackId of the wrong type")
            << "123" << lookupAnswer(lookupListings({lookupListing("\"123\"", "1.99")})) << false << "123";
        QTest::newRow("answer without results") << "123" << lookupAnswer("{\"resultCount\":0}") << false << "123";
        QTest::newRow("status 404")
            << "123" << lookupAnswer(lookupListings({lookupListing("123", "1.99")}), 404) << false << "123";
        QTest::newRow("2xx that is not JSON") << "123" << lookupAnswer("<html>busy</html>") << false << "123";
        // Trailing spaces keep the JSON valid, so only the length, past maximumLookupAnswerBytes,
        // can turn this paid listing into false.
        QTest::newRow("over-long answer")
            << "123"
            << lookupAnswer(lookupListings({lookupListing("123", "1.99")}) + QByteArray(maximumLookupAnswerBytes, ' '))
            << false << "123";

        // This answer would mean paid, so false together with no request shows the id was refused
        // before sending.
        const auto unused = lookupAnswer(lookupListings({lookupListing("123", "1.99")}));
        QTest::newRow("letters") << "12a" << unused << false << "";
        QTest::newRow("sign only") << "-" << unused << false << "";
        // One more than the largest signed 64-bit value, 9223372036854775807.
        QTest::newRow("beyond 64 bits") << "9223372036854775808" << unused << false << "";
        QTest::newRow("empty") << "" << unused << false << "";
        QTest::newRow("unassigned") << "unassigned" << unused << false << "";
    }

    void paidOrFree()
    {
        QFETCH(QString, id);
        QFETCH(TestHttpsServer::Response, response);
        QFETCH(bool, paid);
        QFETCH(QString, sentId);
        m_lookup->answer(response);

        QCOMPARE(await(isPaidOnAppStore(id, connection())), paid);

        if (sentId.isEmpty()) {
            QCOMPARE(m_lookup->server().requests().size(), 0);
            return;
        }
        QCOMPARE(m_lookup->server().requests().size(), 1);
        const auto request = m_lookup->server().requests().first();
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.path, "/lookup");
        // Comparing the whole list also rules out extra query items.
        QCOMPARE(request.query.queryItems(QUrl::FullyDecoded),
                 (QList<std::pair<QString, QString>>{{"id", sentId}}));
        QVERIFY(!request.hasHeader("authorization"));
        QVERIFY(!request.hasHeader("cookie"));
    }

    void lookupErrors()
    {
        const auto missing = awaitError<AppStoreCatalogError>(appStoreLookup("unassigned", 5, connection()));
        QCOMPARE(missing, AppStoreCatalogError(AppStoreCatalogError::Kind::missingApp));
        QCOMPARE(awaitError<AppStoreCatalogError>(appStoreLookup("", 5, connection())).kind(),
                 AppStoreCatalogError::Kind::missingApp);

        // The paid check hides these failures as false; here the kind of error is visible.
        m_lookup->answer(lookupAnswer("{}", 500));
        QCOMPARE(awaitError<AppStoreCatalogError>(appStoreLookup("123", 5, connection())).kind(),
                 AppStoreCatalogError::Kind::badResponse);

        m_lookup->answer(lookupAnswer(lookupListings({lookupListing("123", "1", "")})));
        (void)awaitError<json::DecodeError>(appStoreLookup("123", 5, connection()));

        // The time-out ends the request; the error is the transport's.
        m_lookup->answer(lookupAnswer(lookupListings({})).delayed(1500));
        // The time-out is in seconds: 0.3 runs out well before the 1500 ms delay.
        const auto late = awaitError<PlatformError>(appStoreLookup("123", 0.3, connection()));
        QCOMPARE(late.domain(), PlatformError::urlDomain);
    }

    void lookupResults()
    {
        // The empty arguments leave out trackId and price; such a listing is still kept in the
        // results.
        m_lookup->answer(lookupAnswer(lookupListings({lookupListing("123", "0.99"), lookupListing("", "")})));
        const auto results = await(appStoreLookup("123", 5, connection()));
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].trackId, 123);
        QCOMPARE(results[0].price, 0.99);
        QCOMPARE(results[0].trackName, "Tidepool");
        QCOMPARE(results[0].bundleId, "com.example.tidepool");
        QVERIFY(!results[1].trackId);
        QVERIFY(!results[1].price);
    }

    void cancelledLookupAnswersNo()
    {
        // The cancel comes after 100 ms and the answer only after 2000 ms, so a paid listing still
        // gives false. The 5 second limit leaves room for both.
        m_lookup->answer(lookupAnswer(lookupListings({lookupListing("123", "1.99")})).delayed(2000));
        CancellationSource source;
        QTimer::singleShot(100, [&] { source.cancel(); });
        QCOMPARE(await(isPaidOnAppStore("123", connection(), source.token()), std::chrono::seconds(5)), false);
    }
};

QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
