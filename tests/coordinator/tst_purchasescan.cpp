/*
 * Checks the scan that asks the service whether apps have purchases: which products are due, in
 * which order they are fetched, what is stored from an answer and how a run is cut short. Coming
 * to the foreground starts a scan, which fetches the due products one after another, saves an
 * attempt for each, publishes progress and hands usable answers on, where f.applied records them.
 * needsPurchaseCheck() judges the stored record, while shouldScanProduct() also respects the
 * spacing between attempts. The fixture's clock stands still unless a test advances it, so a
 * product just tried stays blocked.
 */
#include "tests/coordinator/CoordinatorFixture.h"
#include "tests/support/AwaitTask.h"

#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using kippet::testsupport::CoordinatorFixture;
using kippet::testsupport::FakeWharfenService;
using C = WharfenKippetCoordinator;
using Progress = WharfenPurchaseScanProgress;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString availabilityRoute = FakeWharfenService::promo(QStringLiteral("/{productId}/purchase-availability"));

QJsonObject availabilityJson(const QString &status, const QString &appleAppId)
{
    return QJsonObject{{"status", status},
                       {"appleAppId", appleAppId},
                       {"checkedAt", "2026-03-01T11:59:00Z"},
                       {"stale", false}};
}

FakeWharfenService::Response answer(const QString &productId, const QString &status, const QString &appleAppId)
{
    return FakeWharfenService::json(
        QJsonObject{{"productId", productId}, {"purchaseAvailability", availabilityJson(status, appleAppId)}});
}

WharfenPurchaseAvailability stored(const QString &status, const QString &appleAppId,
                                   std::optional<WharfenDownloadPricing> pricing = std::nullopt)
{
    WharfenPurchaseAvailability availability;
    availability.status = status;
    availability.appleAppId = appleAppId;
    availability.checkedAt = QStringLiteral("2026-02-27T08:00:00Z");
    availability.downloadPricing = std::move(pricing);
    return availability;
}

WharfenDownloadPricing pricing(const QString &status, const QString &appleAppId, const QDateTime &checkedAt,
                               bool stale = false)
{
    WharfenDownloadPricing p;
    p.status = status;
    p.appleAppId = appleAppId;
    p.checkedAt = datetime::formatInternetDateTime(checkedAt);
    p.stale = stale;
    return p;
}

} // namespace

class PurchaseScanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void progressTexts_data();
    void progressTexts();
    void needsCheck_data();
    void needsCheck();
    void spacingBetweenRuns();
    void scanInNameOrderWithProgress();
    void answersThatStoreNothingOrMarkOutdated();
    void forcedAndExplicitRequests();
    void leavingForegroundDuringRequest();
    void resetDuringScan();
};

// The title names the app being checked, so it shows completed + 1, capped at the total: 0 of 12
// reads 1, 3 reads 4, and 12 stays 12. The detail leaves out a zero count and is absent when both
// are zero. After a "with" part the word "purchases" is not repeated.
void PurchaseScanTest::progressTexts_data()
{
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("with");
    QTest::addColumn<qint64>("without");
    QTest::addColumn<QString>("title");
    QTest::addColumn<std::optional<QString>>("detail");
    using D = std::optional<QString>;
    QTest::newRow("first") << qint64(0) << qint64(12) << qint64(0) << qint64(0)
                           << QString::fromUtf8("Checking purchases 1 of 12 · App") << D();
    QTest::newRow("with only") << qint64(3) << qint64(12) << qint64(3) << qint64(0)
                               << QString::fromUtf8("Checking purchases 4 of 12 · App") << D("3 with purchases");
    QTest::newRow("without only") << qint64(2) << qint64(12) << qint64(0) << qint64(2)
                                  << QString::fromUtf8("Checking purchases 3 of 12 · App") << D("2 without purchases");
    QTest::newRow("both, all done") << qint64(12) << qint64(12) << qint64(3) << qint64(2)
                                    << QString::fromUtf8("Checking purchases 12 of 12 · App")
                                    << D(QString::fromUtf8("3 with purchases · 2 without"));
}

void PurchaseScanTest::progressTexts()
{
    QFETCH(qint64, completed);
    QFETCH(qint64, total);
    QFETCH(qint64, with);
    QFETCH(qint64, without);
    QFETCH(QString, title);
    QFETCH(std::optional<QString>, detail);
    const Progress progress{completed, total, QStringLiteral("App"), with, without, std::nullopt};
    QCOMPARE(progress.title(), title);
    QCOMPARE(progress.detail(), detail);
}

// A product is due when it is an active app with an App Store id and its record is missing,
// unknown, stale or about another App Store id. A known "none" is due again once its pricing is
// missing, stale, too old or about another app; a forced check repeats it at once. A matching
// "hasPurchases" that is not stale is settled even for a forced check.
void PurchaseScanTest::needsCheck_data()
{
    QTest::addColumn<WharfenPromoProduct>("product");
    QTest::addColumn<bool>("normal");
    QTest::addColumn<bool>("forced");
    // needsCheck() builds another fixture for the check itself, so the rows rely on each new
    // fixture starting at the same clock time.
    const QDateTime now = CoordinatorFixture().clock;
    const QString id = QStringLiteral("111");
    auto app = [&](std::optional<WharfenPurchaseAvailability> availability) {
        auto product = CoordinatorFixture::app("p1", "One", id);
        product.purchaseAvailability = std::move(availability);
        return product;
    };
    auto bundle = app(std::nullopt);
    bundle.type = QStringLiteral("bundle");
    auto inactive = app(std::nullopt);
    inactive.status = QStringLiteral("archived");
    auto noStoreID = app(std::nullopt);
    noStoreID.appStoreId = QString();
    auto stale = app(stored("hasPurchases", id));
    stale.purchaseAvailability->stale = true;

    QTest::newRow("not an app") << bundle << false << false;
    QTest::newRow("not active") << inactive << false << false;
    QTest::newRow("empty App Store id") << noStoreID << false << false;
    QTest::newRow("no record") << app(std::nullopt) << true << true;
    QTest::newRow("record of another App Store app") << app(stored("hasPurchases", "999")) << true << true;
    QTest::newRow("unknown") << app(stored("unknown", id)) << true << true;
    QTest::newRow("stale") << stale << true << true;
    QTest::newRow("has purchases") << app(stored("hasPurchases", id)) << false << false;
    QTest::newRow("none, fresh paid") << app(stored("none", id, pricing("paid", id, now.addSecs(-3600)))) << false
                                      << true;
    // A day is 86400 seconds, and pricing of exactly that age still counts as fresh. The next row
    // is one second older and due.
    QTest::newRow("none, fresh free") << app(stored("none", id, pricing("free", id, now.addSecs(-86400)))) << false
                                      << true;
    QTest::newRow("none, pricing a day old")
        << app(stored("none", id, pricing("free", id, now.addSecs(-86401)))) << true << true;
    QTest::newRow("none, stale pricing") << app(stored("none", id, pricing("paid", id, now, true))) << true << true;
    // The record matches app 111 but its pricing is about 999, so the pricing counts for nothing
    // and the product is due as if it had none.
    QTest::newRow("none, pricing of another app") << app(stored("none", id, pricing("paid", "999", now))) << true
                                                  << true;
    QTest::newRow("none, no pricing") << app(stored("none", id)) << true << true;
}

void PurchaseScanTest::needsCheck()
{
    QFETCH(WharfenPromoProduct, product);
    QFETCH(bool, normal);
    QFETCH(bool, forced);
    CoordinatorFixture f;
    auto c = f.signedIn();
    QCOMPARE(c->needsPurchaseCheck(product, false), normal);
    QCOMPARE(c->needsPurchaseCheck(product, true), forced);
}

void PurchaseScanTest::spacingBetweenRuns()
{
    CoordinatorFixture f;
    auto product = CoordinatorFixture::app("p1", "One", QStringLiteral("111"));
    WharfenKippetPreferences preferences;
    // The attempt is 299 seconds old, one short of the spacing. After advance(1) it is 300 and the
    // product may be scanned again.
    preferences.purchaseAttempts.insert(C::purchaseAttemptKey(product), f.clock.addSecs(-299));
    coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
    auto c = f.signedIn();
    QVERIFY(!c->shouldScanProduct(product, {}));
    f.advance(1);
    QVERIFY(c->shouldScanProduct(product, {}));
    // The second argument holds keys to leave out of the scan. They are skipped even when the
    // spacing would allow them.
    QVERIFY(!c->shouldScanProduct(product, {C::purchaseAttemptKey(product)}));
    // An App Store id that changed is a new key.
    product.appStoreId = QStringLiteral("222");
    // Back to 299 seconds, so p1:111 would be blocked again. p1:222 has no attempt and is allowed.
    f.advance(-1);
    QVERIFY(c->shouldScanProduct(product, {}));
}

void PurchaseScanTest::scanInNameOrderWithProgress()
{
    CoordinatorFixture f;
    auto gamma = CoordinatorFixture::app("p3", "gamma", QStringLiteral("333"));
    gamma.purchaseAvailability = stored("none", "333");
    gamma.purchaseAvailability->stale = true;
    auto bundle = CoordinatorFixture::app("p9", "Aardvark", QStringLiteral("999"));
    bundle.type = QStringLiteral("bundle");
    // The list is out of order and mixes letter case. Comparing by character code would put Zeta
    // before beta; the expected order ignores case.
    f.products = {CoordinatorFixture::app("p4", "Zeta", QStringLiteral("444")), gamma,
                  CoordinatorFixture::app("p2", "beta", QStringLiteral("222")), bundle,
                  CoordinatorFixture::app("p1", "Alpha", QStringLiteral("111"))};
    auto &route = f.fake.on("GET", availabilityRoute);
    // Answers are handed out in the order added, so they must follow the sorted names and not the
    // list. An answer naming another product would be discarded.
    route.answer(answer("p1", "none", "111"))
        .answer(answer("p2", "hasPurchases", "222"))
        .answer(answer("p3", "unknown", "333"))
        .answer(answer("p4", "hasPurchases", "444"));

    auto c = f.signedIn();
    QList<std::optional<Progress>> progress;
    // Connected before the scan starts, or the first step would be missed. The final signal comes
    // with no progress, which is the nullopt that ends the expected list.
    connect(c.get(), &C::purchaseProgressChanged, c.get(), [&] { progress.append(c->purchaseProgress()); });
    c->setForeground(true);
    QTRY_VERIFY(!c->hasPurchaseTask());

    QCOMPARE(route.params("productId"), (QStringList{"p1", "p2", "p3", "p4"}));
    const auto started = f.clock;
    // An entry is published before its app is answered, with the counts so far. Alpha's "none"
    // gives 0 with and 1 without, beta's "hasPurchases" gives 1 and 1, and gamma's "unknown" falls
    // back to its stored "none", giving 1 and 2. The start time can be read after the scan because
    // the clock has not moved.
    QCOMPARE(progress, (QList<std::optional<Progress>>{Progress{0, 4, "Alpha", 0, 0, started},
                                                       Progress{1, 4, "beta", 0, 1, started},
                                                       Progress{2, 4, "gamma", 1, 1, started},
                                                       Progress{3, 4, "Zeta", 1, 2, started}, std::nullopt}));
    QCOMPARE(f.applied.size(), 4);
    // "unknown" keeps the known answer, marked stale, with its check time.
    const auto kept = f.applied.at(2).availability;
    QCOMPARE(kept.status, QStringLiteral("none"));
    QCOMPARE(kept.checkedAt, gamma.purchaseAvailability->checkedAt);
    QVERIFY(kept.stale);
    QCOMPARE(f.applied.at(0).availability.checkedAt, QStringLiteral("2026-03-01T11:59:00Z"));
    // Each attempt was saved.
    const auto saved = coordinator::loadKippetPreferences(f.fake.session(), f.store);
    QCOMPARE(saved.purchaseAttempts.keys(), (QStringList{"p1:111", "p2:222", "p3:333", "p4:444"}));
    QCOMPARE(saved.purchaseAttempts.value("p1:111"), f.clock);
    QCOMPARE(route.calls().first().header("Authorization"), QByteArray("Bearer tok-123"));
}

void PurchaseScanTest::answersThatStoreNothingOrMarkOutdated()
{
    CoordinatorFixture f;
    const QDateTime now = f.clock;
    auto failing = CoordinatorFixture::app("p4", "D fails, known", QStringLiteral("444"));
    failing.purchaseAvailability = stored("none", "444", pricing("free", "444", now, true));
    failing.purchaseAvailability->stale = true;
    f.products = {CoordinatorFixture::app("p1", "A wrong app", QStringLiteral("111")),
                  CoordinatorFixture::app("p2", "B wrong App Store id", QStringLiteral("222")),
                  CoordinatorFixture::app("p3", "C odd status", QStringLiteral("333")), failing,
                  CoordinatorFixture::app("p5", "E fails, unknown", QStringLiteral("555")),
                  CoordinatorFixture::app("p6", "F apply fails", QStringLiteral("666"))};
    // In turn: a wrong product id, a wrong App Store id, a status that is not known, an error for
    // an app with a record, an error for an app without one, and a good answer whose storing
    // fails. None of them may stop the scan.
    f.fake.on("GET", availabilityRoute)
        .answer(answer("p9", "none", "111"))
        .answer(answer("p2", "none", "999"))
        .answer(answer("p3", "maybe", "333"))
        .answer(FakeWharfenService::failure(500))
        .answer(FakeWharfenService::failure(400))
        .answer(answer("p6", "none", "666"));
    f.applyFailures.insert(QStringLiteral("p6"), std::make_exception_ptr(PlatformError(PlatformError::fileDomain, 512, "Disk full.")));

    auto c = f.signedIn();
    QList<Progress> progress;
    connect(c.get(), &C::purchaseProgressChanged, c.get(), [&] {
        if (c->purchaseProgress())
            progress.append(*c->purchaseProgress());
    });
    c->setForeground(true);
    QTRY_VERIFY(!c->hasPurchaseTask());

    QCOMPARE(progress.size(), 6);
    QCOMPARE(progress.last().completed, 5); // every app counts as completed
    QCOMPARE(progress.last().total, 6);
    // Before the sixth app five have been tried and none counted, not even p4, whose stored record
    // says "none".
    QCOMPARE(progress.last().withoutPurchases, 0);
    // Only the failed request for an app with a record stored something.
    QCOMPARE(f.applied.size(), 1);
    const auto outdated = f.applied.first();
    QCOMPARE(outdated.productID, QStringLiteral("p4"));
    QCOMPARE(outdated.availability.status, QStringLiteral("none"));
    QVERIFY(outdated.availability.stale);
    QCOMPARE(outdated.availability.error, C::purchaseRefreshFailedMessage);
    QVERIFY(outdated.availability.downloadPricing->stale);
    // Failures count as attempts too. Otherwise a failing app would be requested again on the next
    // scan without regard to the spacing.
    QCOMPARE(coordinator::loadKippetPreferences(f.fake.session(), f.store).purchaseAttempts.size(), 6);
}

void PurchaseScanTest::forcedAndExplicitRequests()
{
    CoordinatorFixture f;
    auto free = CoordinatorFixture::app("p1", "Free", QStringLiteral("111"));
    free.purchaseAvailability = stored("none", "111", pricing("free", "111", f.clock));
    auto paid = CoordinatorFixture::app("p2", "Paid", QStringLiteral("222"));
    paid.purchaseAvailability = stored("hasPurchases", "222");
    auto bundle = CoordinatorFixture::app("p3", "Bundle", QStringLiteral("333"));
    bundle.status = QStringLiteral("archived");
    auto noStore = CoordinatorFixture::app("p4", "No store");
    auto fresh = CoordinatorFixture::app("p5", "Never checked", QStringLiteral("555"));
    // p1 has a "none" with fresh pricing and p2 a settled "hasPurchases", so a normal scan skips
    // both. The archived p3 and p4 without an App Store id are not due either, which leaves p5.
    f.products = {free, paid, bundle, noStore, fresh};
    auto &route = f.fake.on("GET", availabilityRoute);
    route.handle([](const FakeWharfenService::Call &call) {
        // The App Store id is derived from the product id: p5 loses its p, and 5 repeated three
        // times gives 555. QString(id) makes a copy because replace() changes the string it is
        // called on.
        const QString id = call.params.value("productId");
        return answer(id, "none", QString(id).replace("p", "").repeated(3)).delayed(30);
    });

    auto c = f.signedIn(true);
    QTRY_VERIFY(!c->hasPurchaseTask());
    QCOMPARE(route.params("productId"), QStringList{"p5"});

    // Explicit requests serve any app with an App Store id; one the running
    // scan already fetched is not served again and is then forgotten.
    c->startPurchaseScan(false, QStringLiteral("p3"));
    c->startPurchaseScan(false, QStringLiteral("p4"));
    QVERIFY(route.waitForCalls(2));
    // The request for p3 has already gone out at this point. Asking again must not fetch it twice,
    // and p4 is passed over for want of an App Store id; neither may leave an entry in
    // specificProducts().
    c->startPurchaseScan(false, QStringLiteral("p3"));
    QTRY_VERIFY(!c->hasPurchaseTask());
    QCOMPARE(route.params("productId"), (QStringList{"p5", "p3"}));
    QVERIFY(c->specificProducts().isEmpty());

    // A forced scan fetches the "none" answers again within the spacing, but
    // not a fresh "hasPurchases".
    c->startPurchaseScan(true, std::nullopt);
    QVERIFY(c->forceNegativeScan());
    QTRY_VERIFY(!c->hasPurchaseTask());
    // p1 and p5 go in name order, Free before Never checked. p5 was tried at the same clock time,
    // so the forced scan passes over the spacing. The archived p3 stays out although it was
    // fetched on request, and the forced flag clears itself at the end.
    QCOMPARE(route.params("productId"), (QStringList{"p5", "p3", "p1", "p5"}));
    QVERIFY(!c->forceNegativeScan());
}

void PurchaseScanTest::leavingForegroundDuringRequest()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One", QStringLiteral("111")),
                  CoordinatorFixture::app("p2", "Two", QStringLiteral("222"))};
    auto &route = f.fake.on("GET", availabilityRoute);
    route.answer(answer("p1", "none", "111").delayed(150)).byDefault(answer("p2", "none", "222"));
    auto c = f.signedIn(true);
    QVERIFY(route.waitForCalls(1));
    QVERIFY(c->purchaseProgress());

    c->setForeground(false);
    QCOMPARE(c->purchaseProgress(), std::nullopt);
    QTRY_VERIFY(!c->hasPurchaseTask());
    // Longer than the 150 ms delay, so a late answer would have arrived by now. It must not be
    // stored, and p2 must not have been requested.
    QTest::qWait(200);
    QVERIFY(f.applied.isEmpty());
    QCOMPARE(route.count(), 1);

    // The next foreground period scans again; the app tried a moment ago
    // waits for its spacing.
    c->setForeground(true);
    QTRY_VERIFY(!c->hasPurchaseTask());
    // p1's attempt was saved although its answer was thrown away, and the clock has not moved, so
    // its spacing still holds. p2 was not tried before and is fetched.
    QCOMPARE(route.params("productId"), (QStringList{"p1", "p2"}));
    QCOMPARE(f.applied.size(), 1);
}

void PurchaseScanTest::resetDuringScan()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One", QStringLiteral("111"))};
    auto &route = f.fake.on("GET", availabilityRoute);
    route.answer(answer("p1", "none", "111").delayed(100));
    auto c = f.signedIn(true);
    QVERIFY(route.waitForCalls(1));
    c->reset();
    // reset() drops the task before it returns, so this is checked without waiting.
    QVERIFY(!c->hasPurchaseTask());
    QCOMPARE(c->purchaseProgress(), std::nullopt);
    // The wait outlasts the 100 ms delay: the answer to the abandoned request must neither store
    // anything nor bring back the task or its progress.
    QTest::qWait(200);
    QVERIFY(f.applied.isEmpty());
    QCOMPARE(c->purchaseProgress(), std::nullopt);
    QVERIFY(!c->hasPurchaseTask());
}

QTEST_GUILESS_MAIN(PurchaseScanTest)
#include "tst_purchasescan.moc"
