/*
 * Drives the controller's icon loading against a fake HTTP service and checks how many requests go
 * out, what reaches the cache and the disk, and that the bookkeeping ends empty. IconFixture puts
 * products straight into the controller and registers the icon route, whose answer and delay each
 * test then sets. A load is a coroutine that starts running when called, so a test can look at
 * loadingIcons and iconLoadsInFlight before it awaits the result. Slots are counted per controller
 * generation, which is why the tests look them up by that key.
 */
#include "tests/support/AwaitTask.h"
#include "tests/support/TestImages.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString iconRoute = QStringLiteral("/assets/{name}");

FakeWharfenService::Response image(const QByteArray &bytes, int delayMs = 0)
{
    FakeWharfenService::Response response;
    response.body = bytes;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    return response.delayed(delayMs);
}

QByteArray png(int side)
{
    return testsupport::solidImage(QSize(side, side));
}

WharfenPromoProduct iconApp(const QString &id, const QString &icon = {})
{
    WharfenPromoProduct product = app(id, {offer("o0")});
    // Without an icon argument, "app-1" gets "/assets/app-1.png", the same path that
    // IconFixture::iconURL() builds; the two must stay in step.
    product.iconUrl = icon.isEmpty() ? QStringLiteral("/assets/") + id + QStringLiteral(".png") : icon;
    return product;
}

PromoProducts iconApps(int count)
{
    PromoProducts products;
    for (int i = 1; i <= count; ++i)
        products.append(iconApp(QStringLiteral("app-%1").arg(i)));
    return products;
}

// Signed in with the live list loaded.
struct IconFixture : CycleFixture {
    explicit IconFixture(int apps = 1)
    {
        // The list is set directly, so no catalog read is needed before an icon can load; the
        // warm-up test registers its own catalog route.
        controller->setProducts(iconApps(apps));
        controller->setHasLoadedCatalog(true);
    }

    QUrl iconURL(const QString &id) const { return fake.baseUrl().resolved(QUrl("/assets/" + id + ".png")); }
    std::optional<WharfenIconStore::Icon> stored(const QString &id) const
    {
        // Reads by folder and scope without the controller's store object, so an icon held only in
        // that object's memory does not count as stored.
        return WharfenIconStore::readStoredIcon(iconFolder(), iconScopeKey(session()), id);
    }
    QString memoryKey(const QString &id) const { return WharfenIconStore::memoryKey(session(), id); }

    // Base classes are constructed first, so fake exists when this initializer runs. The tests use
    // the reference both to set the answer and to count calls.
    FakeWharfenService::Route &icons = fake.on("GET", iconRoute);
};

} // namespace

class IconLoadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void taskID();
    void freshness_data();
    void freshness();
    void atMostFourFetchesAtOnce();
    void sameIconFetchedOnce();
    void lateResultDropped_data();
    void lateResultDropped();
    void warmupFollowedByExactlyOneMore();
};

void IconLoadingTest::taskID()
{
    IconFixture f;
    WharfenSyncController &c = *f.controller;
    const WharfenPromoProduct product = c.products().first();
    const QString key = f.memoryKey("app-1");
    QCOMPARE(c.iconTaskID(product), key + "|" + f.iconURL("app-1").toString());
    // The product as passed in, not as listed.
    QCOMPARE(c.iconTaskID(iconApp("app-1", "/assets/new.png")), key + "|" + f.iconURL("new").toString());
    // A plain http address is not usable, so a fixed text takes the place of the URL and the id
    // stays well formed.
    QCOMPARE(c.iconTaskID(iconApp("app-1", "http://plain.test/a.png")), key + "|no-current-url");
    c.signOut();
    // Signing out leaves no session to build a memory key from, so only the product id remains.
    // The icon data is gone too, although the caller still holds the product.
    QCOMPARE(c.iconTaskID(product), QStringLiteral("signed-out:app-1"));
    QCOMPARE(c.iconData(product), std::optional<QByteArray>());
}

void IconLoadingTest::freshness_data()
{
    QTest::addColumn<int>("savedAgo"); // seconds; -1: none saved
    QTest::addColumn<QString>("savedFrom");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("nothing saved") << -1 << "" << true;
    // An icon is fresh while its age is at least 0 and below 86400 seconds: 86399 is served from
    // the store, 86400 is fetched again.
    QTest::newRow("a second short of a day") << 86399 << "app-1" << false;
    QTest::newRow("just saved") << 0 << "app-1" << false;
    QTest::newRow("a day old") << 86400 << "app-1" << true;
    // An age of -60 puts the save one minute ahead of the clock, which must not count as fresh.
    QTest::newRow("saved in the future") << -60 << "app-1" << true;
    // At 60 seconds the age alone would pass; the record is refused because it came from
    // /assets/old.png while the product points to /assets/app-1.png.
    QTest::newRow("from another URL") << 60 << "old" << true;
}

void IconLoadingTest::freshness()
{
    QFETCH(int, savedAgo);
    QFETCH(QString, savedFrom);
    QFETCH(bool, fetched);

    IconFixture f;
    WharfenSyncController &c = *f.controller;
    // The two sizes give different bytes, so comparing iconData later tells whether the stored or
    // the fetched icon was used.
    const QByteArray oldIcon = png(8);
    const QByteArray newIcon = png(16);
    if (savedAgo != -1)
        c.iconStore().save(oldIcon, f.iconURL(savedFrom), "app-1", f.session(),
                           f.clock->now().addSecs(-savedAgo));
    f.icons.byDefault(image(newIcon));
    const WharfenPromoProduct product = c.products().first();

    await(c.loadIcon(product));
    QCOMPARE(f.icons.count(), fetched ? 1 : 0);
    QCOMPARE(c.iconData(product), std::optional(fetched ? newIcon : oldIcon));
    if (fetched) {
        QCOMPARE(f.icons.calls().first().params["name"], QStringLiteral("app-1.png"));
        QCOMPARE(c.iconCache().value(f.memoryKey("app-1")), newIcon);
        const auto stored = f.stored("app-1");
        QVERIFY(stored);
        QCOMPARE(stored->sourceURL, f.iconURL("app-1").toString());
        QCOMPARE(stored->savedAt, f.clock->now());
    }
    QVERIFY(c.loadingIcons().isEmpty());
    QVERIFY(c.iconLoadsInFlight().isEmpty());

    // Fetched or fresh, the next load costs nothing.
    await(c.loadIcon(product));
    QCOMPARE(f.icons.count(), fetched ? 1 : 0);
}

void IconLoadingTest::atMostFourFetchesAtOnce()
{
    IconFixture f(5);
    WharfenSyncController &c = *f.controller;
    // The delay keeps the first four requests open while the checks below look at the counts.
    f.icons.byDefault(image(png(8), 150));
    std::vector<QCoro::Task<void>> loads;
    for (const WharfenPromoProduct &product : c.products())
        loads.push_back(c.loadIcon(product));

    // The loads have already taken their slots before the signal is connected, so the maximum
    // starts from the present count.
    qint64 most = c.iconLoadsInFlight().value(c.generation());
    QObject::connect(&c, &WharfenSyncController::iconLoadsInFlightChanged, &c,
                     [&] { most = std::max(most, c.iconLoadsInFlight().value(c.generation())); });

    // Four fetch at once; the fifth waits for a free slot.
    QCOMPARE(c.iconLoadsInFlight().value(c.generation()), 4);
    // An app counts as loading from the moment it is asked for, even while it waits for a slot,
    // hence 5 here against 4 in flight.
    QCOMPARE(c.loadingIcons().size(), 5);
    QVERIFY(!loads.back().isReady());
    for (QCoro::Task<void> &load : loads)
        await(std::move(load));
    QCOMPARE(most, 4); // never more
    QCOMPARE(f.icons.count(), 5);
    QCOMPARE(c.iconCache().size(), 5);
    QVERIFY(c.iconLoadsInFlight().isEmpty());
    QVERIFY(c.loadingIcons().isEmpty());
}

// The second call does not join the first: it is done while the first still waits out its 50 ms. A
// caller can't take its return to mean that the icon is there.
void IconLoadingTest::sameIconFetchedOnce()
{
    IconFixture f;
    WharfenSyncController &c = *f.controller;
    f.icons.byDefault(image(png(8), 50));
    const WharfenPromoProduct product = c.products().first();
    QCoro::Task<void> first = c.loadIcon(product);
    QCoro::Task<void> second = c.loadIcon(product);
    QVERIFY(second.isReady()); // returned at once
    await(std::move(first));
    QCOMPARE(f.icons.count(), 1);
    QCOMPARE(c.iconCache().size(), 1);
}

void IconLoadingTest::lateResultDropped_data()
{
    QTest::addColumn<QString>("during"); // what happens while the icon is fetched
    QTest::newRow("sign-out") << "sign-out";
    QTest::newRow("icon URL changes") << "moved";
    QTest::newRow("app leaves the list") << "left";
    QTest::newRow("fetch fails") << "fails";
}

void IconLoadingTest::lateResultDropped()
{
    QFETCH(QString, during);
    IconFixture f;
    WharfenSyncController &c = *f.controller;
    // Taken before the load, since the last check is about the slot of this generation, whatever
    // the handler does to the controller.
    const QUuid generation = c.generation();
    const WharfenPromoProduct product = c.products().first();
    // The handler runs after the load has sent its request and before it has an answer, so each
    // change lands in mid-fetch. Except for "fails", a good image still comes back, and only a
    // check after the fetch can drop it.
    f.icons.handle([&](const FakeWharfenService::Call &) {
        if (during == "sign-out")
            c.signOut();
        if (during == "moved")
            c.setProducts({iconApp("app-1", "/assets/moved.png")});
        if (during == "left")
            c.setProducts({});
        if (during == "fails")
            return FakeWharfenService::failure(500, "down");
        return image(png(8));
    });

    await(c.loadIcon(product));
    QCOMPARE(f.icons.count(), 1);
    QVERIFY(c.iconCache().isEmpty());
    QVERIFY(!f.stored("app-1"));
    QVERIFY(c.loadingIcons().isEmpty());
    QVERIFY(!c.iconLoadsInFlight().contains(generation)); // the old generation's slot drained
    // Even the 500 answer stays quiet: a failed icon sets no error message.
    QCOMPARE(c.errorMessage(), OptionalText());
}

void IconLoadingTest::warmupFollowedByExactlyOneMore()
{
    IconFixture f(5);
    WharfenSyncController &c = *f.controller;
    PromoProducts listed = c.products();
    // listed is captured by reference, so changing it later changes the next catalog answer.
    f.fake.on("GET", catalogPath).handle([&](const FakeWharfenService::Call &) {
        return FakeWharfenService::json(synctest::catalogAnswer(listed));
    });
    // Long enough for the second catalog read to finish while the first batch is still being
    // fetched.
    f.icons.byDefault(image(png(8), 250));

    await(c.refreshCatalog(f.session(), c.generation()));
    QCOMPARE(c.iconWarmupGeneration(), OptionalUuid(c.generation()));
    // One batch of four at a time.
    QCOMPARE(c.iconLoadsInFlight().value(c.generation()), 4);
    // Unlike direct calls to loadIcon, the warm-up does not start the fifth load until later, so 4
    // are loading and not 5.
    QCOMPARE(c.loadingIcons().size(), 4);

    // A second read while the first warm-up runs: only marks a follow-up,
    // which then loads app-1's moved icon.
    listed[0].iconUrl = QStringLiteral("/assets/moved.png");
    await(c.refreshCatalog(f.session(), c.generation()));
    QVERIFY(c.iconWarmupRefreshPending());

    // Five requests for the first warm-up and one for moved.png make 6; the follow-up does not
    // fetch app-2 to app-5 again.
    QTRY_COMPARE(f.icons.count(), 6);
    QTRY_VERIFY(!c.iconWarmupRefreshPending() && c.loadingIcons().isEmpty() && c.iconLoadsInFlight().isEmpty());
    // Gives a needless further round time to show itself before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(f.icons.count(), 6);
    QCOMPARE(f.icons.calls().last().params["name"], QStringLiteral("moved.png"));
    QCOMPARE(c.iconCache().size(), 5);
}

QTEST_GUILESS_MAIN(IconLoadingTest)
#include "tst_iconloading.moc"
