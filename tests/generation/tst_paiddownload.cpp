/*
 * Decides in tests whether a product counts as a paid download, either from the pricing stored
 * with it or from an App Store lookup answered by a local server. answer() runs a table of pricing
 * variants through productHasPaidDownload and checks both the result and the number of requests
 * the server saw. screenCheck() does the same for the reusable check made by paidDownloadCheck,
 * moving a fixed clock between calls. The lookup host is rebuilt around each table row and test,
 * so request counts start from zero.
 */
#include "generation/PaidDownloadCheck.h"
#include "platform/Clock.h"
#include "tests/support/AppStoreLookupHost.h"
#include "tests/support/AwaitTask.h"

#include <QTest>

#include <memory>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::AppStoreLookupHost;
using kippet::testsupport::TestHttpsServer;

namespace {

// The one reference time for this file. Stamps are written relative to it and the checks receive
// it as their present, so results do not depend on the real clock.
const QDateTime paidCheckNow(QDate(2026, 2, 10), QTime(18, 0), Qt::UTC);

// Negative seconds lie in the past: -60 gives 2026-02-10T17:59:00Z, and -86400 with fractions
// gives 2026-02-09T18:00:00.000Z.
QString paidCheckStamp(qint64 secondsFromNow, bool fractional = false)
{
    return paidCheckNow.addSecs(secondsFromNow).toString(fractional ? Qt::ISODateWithMs : Qt::ISODate);
}

// The App Store lists app 123 for the given price.
TestHttpsServer::Response paidCheckListing(const QByteArray &price)
{
    using namespace kippet::testsupport;
    return lookupAnswer(lookupListings({lookupListing("123", price)}));
}

// The default app id matches the products below, so a row that leaves it out has pricing for the
// right app. Rows about staleness or errors set those fields on the returned value.
WharfenDownloadPricing pricing(const QString &status, std::optional<QString> checkedAt,
                               std::optional<QString> appleAppId = QStringLiteral("123"))
{
    WharfenDownloadPricing p;
    p.status = status;
    p.checkedAt = std::move(checkedAt);
    p.appleAppId = std::move(appleAppId);
    return p;
}

} // namespace

// Lets QtTest carry this type in a table column and fetch it again. It has to stand at global
// scope, ahead of the first use.
Q_DECLARE_METATYPE(std::optional<WharfenDownloadPricing>)

class TestPaidDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStoreLookupHost> m_lookup;

    // Valid only between init() and cleanup(), while m_lookup holds a host.
    AppStoreLookupConnection connection() const { return m_lookup->connection(); }

private Q_SLOTS:
    void init() { m_lookup = std::make_unique<AppStoreLookupHost>(); }
    void cleanup() { m_lookup.reset(); }

    // Fresh pricing answers on its own; every doubt asks the App Store,
    // which here lists the app as paid (so a lookup shows as true).
    void answer_data()
    {
        QTest::addColumn<std::optional<QString>>("appStoreId");
        QTest::addColumn<std::optional<WharfenDownloadPricing>>("pricing");
        QTest::addColumn<bool>("paid");
        QTest::addColumn<bool>("looksUp");
        using P = std::optional<WharfenDownloadPricing>;
        using S = std::optional<QString>;
        const S id = QStringLiteral("123");

        // The pricing is fresh and says paid, yet the answer is false: without an App Store id the
        // stored pricing is not consulted.
        QTest::newRow("no App Store id") << S() << P(pricing("paid", paidCheckStamp(-60))) << false << false;
        // The optional holds a value here, an empty string, and this must be treated like no id at
        // all.
        QTest::newRow("empty App Store id") << S(QString()) << P() << false << false;
        QTest::newRow("fresh paid") << id << P(pricing("paid", paidCheckStamp(-60))) << true << false;
        QTest::newRow("fresh free, fractional seconds")
            << id << P(pricing("free", paidCheckStamp(-86400, true))) << false << false;
        QTest::newRow("fresh free, five minutes ahead") << id << P(pricing("free", paidCheckStamp(300))) << false << false;
        QTest::newRow("no pricing") << id << P() << true << true;
        // With the fresh rows above, this fixes the limits: an age of 86400 seconds and a lead of
        // 300 still count as fresh, while 86401 and 301 cause a lookup.
        QTest::newRow("free, a second too old") << id << P(pricing("free", paidCheckStamp(-86401))) << true << true;
        QTest::newRow("free, too far ahead") << id << P(pricing("free", paidCheckStamp(301))) << true << true;
        QTest::newRow("free without checkedAt") << id << P(pricing("free", S())) << true << true;
        QTest::newRow("free, undatable") << id << P(pricing("free", QStringLiteral("yesterday"))) << true << true;
        QTest::newRow("free for another app")
            << id << P(pricing("free", paidCheckStamp(-60), QStringLiteral("124"))) << true << true;
        QTest::newRow("free without app id") << id << P(pricing("free", paidCheckStamp(-60), S())) << true << true;
        auto stale = pricing("free", paidCheckStamp(-60));
        stale.stale = true;
        QTest::newRow("free but stale") << id << P(stale) << true << true;
        auto failed = pricing("free", paidCheckStamp(-60));
        // The optional now holds a value, though an empty one. The presence of an error is what
        // raises the doubt, not its text.
        failed.error = QString();
        QTest::newRow("free with an (empty) error") << id << P(failed) << true << true;
        QTest::newRow("other status") << id << P(pricing("unknown", paidCheckStamp(-60))) << true << true;
    }

    void answer()
    {
        QFETCH(std::optional<QString>, appStoreId);
        QFETCH(std::optional<WharfenDownloadPricing>, pricing);
        QFETCH(bool, paid);
        QFETCH(bool, looksUp);
        m_lookup->answer(paidCheckListing("2.99"));

        WharfenPromoProduct product;
        product.id = QStringLiteral("p1");
        product.appStoreId = appStoreId;
        // For the row without pricing, purchaseAvailability itself stays unset, so the check must
        // cope with that outer level missing as well.
        if (pricing) {
            product.purchaseAvailability = WharfenPurchaseAvailability{};
            product.purchaseAvailability->downloadPricing = pricing;
        }
        QCOMPARE(await(productHasPaidDownload(product, paidCheckNow, connection())), paid);
        // The result alone cannot tell the two ways apart, as "fresh paid" and "no pricing" both
        // give true; the request count can.
        QCOMPARE(m_lookup->server().requests().size(), looksUp ? 1 : 0);
        if (looksUp)
            QCOMPARE(m_lookup->server().requests().first().query.queryItemValue(QStringLiteral("id")), QStringLiteral("123"));
    }

    // The screens' form of the check reads the clock at each call, and a
    // free listing or a failed lookup is no paid download.
    void screenCheck()
    {
        // The test keeps its own share of the clock, so it can move the time after the check has
        // been built.
        auto clock = std::make_shared<FixedClock>(paidCheckNow);
        const PaidDownloadCheck check = paidDownloadCheck(clock, connection());
        WharfenPromoProduct product;
        product.appStoreId = QStringLiteral("123");
        product.purchaseAvailability = WharfenPurchaseAvailability{};
        product.purchaseAvailability->downloadPricing = pricing("paid", paidCheckStamp(-60));
        QCOMPARE(await(check(product)), true);
        QCOMPARE(m_lookup->server().requests().size(), 0);

        // The pricing was 60 seconds old and is now 172860 seconds old, beyond the 86400 allowed.
        clock->set(paidCheckNow.addDays(2)); // the same pricing is now too old
        m_lookup->answer(paidCheckListing("0"));
        // The stored status still says paid, so false shows that the free listing from the lookup
        // decided.
        QCOMPARE(await(check(product)), false);
        QCOMPARE(m_lookup->server().requests().size(), 1);

        m_lookup->answer(TestHttpsServer::Response::empty(500));
        // The server error neither escapes to the caller nor brings back the outdated "paid".
        QCOMPARE(await(check(product)), false);
    }
};

QTEST_GUILESS_MAIN(TestPaidDownload)
#include "tst_paiddownload.moc"
