// One full sync cycle of a large workspace against the fake Wharfen service:
// 200 apps with 2,000 offers in the live app list and 100,000 saved codes in
// 1,000 pages, and twice that workspace (400 apps, 4,000 offers, 200,000
// codes in 1,000 pages). The fake runs on a thread of its own, so its CPU time (the
// anchor) is measured apart from the controller's (everything else the
// process spends: the controller, its workers and the client's network
// stack). Then one handed-out code queued with that state: the one snapshot
// file is rewritten, nothing else.

#include "api/WharfenPromoAPI.h"
#include "bench/BenchProcess.h"
#include "bench/LargeWorkspace.h"
#include "bench/StoredSignIn.h"
#include "platform/json/JsonRecord.h"
#include "sync/WharfenSyncController.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakePasteboard.h"
#include "tests/support/FakeWharfenService.h"
#include "views/appscreen/OfferCardState.h"
#include "views/handout/HandoutSheetState.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <ctime>

namespace {

using namespace kippet;
using namespace kippet::bench;
using testsupport::FakeWharfenService;

// 100 codes a page at 200 apps; a larger workspace puts more on a page, so
// that it too takes 1,000 pages, the most the controller reads.
int handoffsPerPage(int apps)
{
    return 2 * apps / appCount;
}


// The fake service with its routes, made and run on its own thread.
class ServiceThread {
public:
    explicit ServiceThread(int apps, int perOffer = codesPerOffer)
    {
        m_thread.run([this, apps, perOffer] { script(apps, perOffer); });
    }
    ~ServiceThread() { m_thread.run([this] { m_fake.reset(); }); }

    // CPU seconds the service's thread has used.
    double cpu() { return m_thread.cpu(); }

    FakeWharfenService &fake() { return *m_fake; }

private:
    void script(int apps, int perOffer)
    {
        m_fake = std::make_unique<FakeWharfenService>();
        WharfenCatalogResponse catalog;
        catalog.catalogVersion = 2;
        catalog.bankSyncVersion = 2;
        // Every offer is already stocked: the refill pass looks at all of
        // them and reserves nothing.
        catalog.policy = WharfenPromoPolicy{1, perOffer, 100, 4, std::nullopt};
        QJsonArray handoffs;
        int serial = 0;
        for (int a = 0; a < apps; ++a) {
            catalog.products.append(largeApp(a));
            for (const WharfenPromoPool &offer : catalog.products.last().offers)
                handoffs.append(json::encode(largeHandoff(a, catalog.products.last(), offer, serial, perOffer)));
        }
        m_fake->on("GET", FakeWharfenService::promo(QString())).byDefault(FakeWharfenService::json(json::encode(catalog)));
        m_fake->pages("GET", FakeWharfenService::promo(QStringLiteral("/handoffs")), QStringLiteral("handoffs"),
                      handoffs, handoffsPerPage(apps),
                      QJsonObject{{"bankSyncVersion", 2}, {"snapshotRevision", "r1"}},
                      [](QJsonObject &page, int, bool last) { page.insert(QStringLiteral("complete"), last); });
    }

    ServiceThreadContext m_thread;
    std::unique_ptr<FakeWharfenService> m_fake;
};

struct Workspace {
    ServiceThread service;
    QTemporaryDir folder;
    WharfenPromoAPI api{noRetryWait};
    WharfenOfflineStore store{folder.filePath(QStringLiteral("OfflinePromos")),
                              QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
    std::unique_ptr<WharfenSyncController> controller;

    explicit Workspace(int apps = appCount, int perOffer = codesPerOffer) : service(apps, perOffer)
    {
        service.fake().trust(api);
        WharfenSyncDependencies dependencies;
        dependencies.api = &api;
        dependencies.signIn = std::make_shared<StoredSignIn>(service.fake().session());
        dependencies.offline = store;
        dependencies.iconStore = WharfenIconStore(folder.filePath(QStringLiteral("Icons")));
        dependencies.hasWindow = [] { return true; };
        dependencies.pasteboard = std::make_shared<test::FakePasteboard>();
        controller = std::make_unique<WharfenSyncController>(std::move(dependencies));
        controller->setSession(service.fake().session());
    }
};

void BM_FullSyncCycle(benchmark::State &state)
{
    application();
    Workspace w(int(state.range(0)));
    double controllerCpu = 0;
    double serviceCpu = 0;
    // The first cycle downloads everything; later ones find the list
    // unchanged. The first is reported on its own.
    double firstControllerCpu = -1;
    double firstServiceCpu = 0;
    for (auto _ : state) {
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double serviceStart = w.service.cpu();
        testsupport::await(w.controller->syncCycle(), std::chrono::minutes(10));
        const double service = w.service.cpu() - serviceStart;
        serviceCpu += service;
        const double controller = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - service;
        controllerCpu += controller;
        if (firstControllerCpu < 0) {
            firstControllerCpu = controller;
            firstServiceCpu = service;
        }
        if (w.controller->errorMessage()) {
            state.SkipWithError(qPrintable(*w.controller->errorMessage()));
            return;
        }
    }
    qint64 codes = 0;
    for (const WharfenHandoff &handoff : w.controller->handoffs())
        codes += handoff.codes.size();
    state.counters["controller_cpu_ms"] = benchmark::Counter(controllerCpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["service_cpu_ms"] = benchmark::Counter(serviceCpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["first_controller_cpu_ms"] = firstControllerCpu * 1000;
    state.counters["first_service_cpu_ms"] = firstServiceCpu * 1000;
    state.counters["first_ratio"] = firstServiceCpu > 0 ? firstControllerCpu / firstServiceCpu : 0;
    state.counters["codes"] = double(codes);
    state.counters["offers"] = double(w.controller->products().size() * offersPerApp);
}
// The argument is the number of apps: 200 (2,000 offers, 100,000 codes)
// and twice as many, to show how the controller grows against the service.
//
// Measured 2026-12-17, Release build, 8 shared cores at a load average of
// 16 to 30 (other builds running), CPU ms per cycle, two interleaved runs
// each; the anchor is the service's CPU in the same run:
//   refill count asked offer by offer   2,000 offers: controller 4028 / 5020, service 2319 / 2948
//                                       4,000 offers: controller 6936 / 9156, service 3296 / 4333
//   refill count from the indexed stock 2,000 offers: controller 5508 / 4417, service 3215 / 2514
//                                       4,000 offers: controller 7253 / 8413, service 3657 / 4082
// Controller CPU over the service's: by offer 1.74 / 1.70 at 2,000 and
// 2.10 / 2.11 at 4,000 (x1.21 / x1.24 from 2,000 to 4,000); indexed 1.71 /
// 1.76 and 1.98 / 2.06 (x1.16 / x1.17). Both sizes read 1,000 pages, so the
// requests, about half of the controller's CPU, do not double. The refill
// count on its own is below.
BENCHMARK(BM_FullSyncCycle)->Arg(appCount)->Arg(2 * appCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// How the first full cycle grows with the codes: 10,000, 100,000 and
// 1,000,000 codes (5, 50 and 500 in each of the 2,000 offers) over 1,000
// pages, one cycle each in a workspace of its own; the anchor is the
// service's CPU in the same cycle. Only the first size runs in a fresh
// process.
void BM_FirstSyncGrowth(benchmark::State &state)
{
    application();
    Workspace w(appCount, int(state.range(0)));
    double controllerCpu = 0;
    double serviceCpu = 0;
    for (auto _ : state) {
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double serviceStart = w.service.cpu();
        testsupport::await(w.controller->syncCycle(), std::chrono::minutes(20));
        serviceCpu = w.service.cpu() - serviceStart;
        controllerCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - serviceCpu;
        if (w.controller->errorMessage()) {
            state.SkipWithError(qPrintable(*w.controller->errorMessage()));
            return;
        }
    }
    qint64 codes = 0;
    for (const WharfenHandoff &handoff : w.controller->handoffs())
        codes += handoff.codes.size();
    state.counters["codes"] = double(codes);
    state.counters["controller_cpu_ms"] = controllerCpu * 1000;
    state.counters["service_cpu_ms"] = serviceCpu * 1000;
    state.counters["controller_ns_per_code"] = codes > 0 ? controllerCpu * 1e9 / double(codes) : 0;
}
BENCHMARK(BM_FirstSyncGrowth)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The count that ends a refill pass, of the offers still waiting for codes,
// at 2,000 and 4,000 offers (the argument is the number of apps). Asked
// offer by offer, as the pass counted before, each answer walks every
// hand-out, so the work grows with the square of the offers; from the
// hand-outs and the live list indexed once it grows with the offers.
struct StockedAccount {
    QTemporaryDir folder;
    WharfenPromoAPI api{noRetryWait};
    std::unique_ptr<WharfenSyncController> controller;
    static constexpr qint64 target = codesPerOffer + 1; // every offer is short

    explicit StockedAccount(int apps)
    {
        controller = localController(api, folder);
        PromoProducts products;
        Handoffs handoffs;
        int serial = 0;
        for (int a = 0; a < apps; ++a) {
            products.append(largeApp(a));
            for (const WharfenPromoPool &offer : products.last().offers)
                handoffs.append(largeHandoff(a, products.last(), offer, serial));
        }
        controller->setProducts(products);
        controller->setHandoffs(handoffs);
    }
    qint64 offers() const { return controller->products().size() * offersPerApp; }
};

void BM_RefillCountOfferByOffer(benchmark::State &state)
{
    application();
    const StockedAccount account(int(state.range(0)));
    const WharfenSyncController &c = *account.controller;
    for (auto _ : state) {
        qint64 waiting = 0;
        for (const WharfenPromoProduct &product : c.products()) {
            for (const WharfenPromoPool &offer : product.offers)
                waiting += c.needsTopUp(product.id, offer.id, StockedAccount::target) ? 1 : 0;
        }
        benchmark::DoNotOptimize(waiting);
    }
    state.counters["offers"] = double(account.offers());
}
BENCHMARK(BM_RefillCountOfferByOffer)->Arg(appCount)->Arg(2 * appCount)->Unit(benchmark::kMillisecond);

void BM_RefillCountIndexed(benchmark::State &state)
{
    application();
    const StockedAccount account(int(state.range(0)));
    const WharfenSyncController &c = *account.controller;
    for (auto _ : state) {
        const QHash<QString, qint64> stock = c.stockSizes();
        const QHash<QString, const WharfenPromoPool *> listed = c.listedOffers();
        qint64 waiting = 0;
        for (const WharfenPromoProduct &product : c.products()) {
            for (const WharfenPromoPool &offer : product.offers) {
                const QString key = offerKey(product.id, offer.id);
                waiting += c.needsTopUp(listed.value(key), key, stock.value(key), StockedAccount::target) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(waiting);
    }
    state.counters["offers"] = double(account.offers());
}
BENCHMARK(BM_RefillCountIndexed)->Arg(appCount)->Arg(2 * appCount)->Unit(benchmark::kMillisecond);
// Measured on the same machine, CPU ms, median of 9 (load average 33); the
// anchor is the offers (x2): offer by offer 46.3 at 2,000 and 165 at 4,000
// offers (x3.6, cv 2 to 3 %); indexed 9.1 and 19.4 (x2.1, cv 13 to 16 %).

// Queues one handed-out code at a time with the synced state in place,
// through the save queue, as the hand-out sheet does: the snapshot is
// written on a worker. The CPU column is the main thread's; "main_block_ms"
// is the longest the main thread stayed away from its event loop (gaps of a
// 1 ms timer), the figure the window feels; the wall time is the whole
// change, write and fsync included.
void BM_QueueCompletionOneCode(benchmark::State &state)
{
    application();
    Workspace w;
    testsupport::await(w.controller->syncCycle(), std::chrono::minutes(10));
    const QString snapshot = w.store.fileURL(w.service.fake().session().identity.memberID,
                                             w.service.fake().session().identity.workspaceID);
    const QDir folder(QFileInfo(snapshot).absolutePath());
    const QStringList filesBefore = folder.entryList(QDir::Files);
    qsizetype next = 0;
    double blockSum = 0;
    double blockMax = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const WharfenHandoff &held = w.controller->handoffs()[next++];
        const QString productID = held.productId;
        const QList<WharfenSelectedCode> codes = w.controller->unpreparedCodes(productID, held.offerId, {});
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticks.start(1);
        testsupport::await(w.controller->queueCompletionSaved(codes.mid(0, 1), productID, std::nullopt));
        longest = std::max(longest, clock.nsecsElapsed() - last);
        ticks.stop();
        blockSum += double(longest) / 1e6;
        blockMax = std::max(blockMax, double(longest) / 1e6);
    }
    // One file for the account, rewritten in place: nothing else appeared.
    if (folder.entryList(QDir::Files) != filesBefore)
        state.SkipWithError("queueCompletion wrote more than the account's snapshot");
    state.counters["snapshot_bytes"] = double(QFileInfo(snapshot).size());
    state.counters["main_block_ms"] = blockSum / double(state.iterations());
    state.counters["main_block_max_ms"] = blockMax;
}
BENCHMARK(BM_QueueCompletionOneCode)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same change made synchronously (queueCompletion), as the other
// save-first changes are: the main thread writes the snapshot itself, so the
// whole change blocks it. The CPU column is the main thread's; "first_ms" is
// the first change of the process, wall time.
void BM_QueueCompletionSynchronous(benchmark::State &state)
{
    application();
    Workspace w;
    testsupport::await(w.controller->syncCycle(), std::chrono::minutes(10));
    qsizetype next = 0;
    double first = -1;
    for (auto _ : state) {
        state.PauseTiming();
        const WharfenHandoff &held = w.controller->handoffs()[next++];
        const QString productID = held.productId;
        const QList<WharfenSelectedCode> codes = w.controller->unpreparedCodes(productID, held.offerId, {});
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        w.controller->queueCompletion(codes.mid(0, 1), productID, std::nullopt);
        if (first < 0)
            first = double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["first_ms"] = first;
}
BENCHMARK(BM_QueueCompletionSynchronous)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

namespace {

// How long the main thread stays away from its event loop while a user's
// change runs to its end: gaps of a 1 ms precise timer, from the moment
// the change starts (inside the event loop, as a click would) until `done`
// holds; and the main thread's CPU over the same time.
struct MainThreadBlock {
    double longestMs = 0;
    double cpuMs = 0;
};

MainThreadBlock blockWhile(const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    // The loop waits for events; it checks `done` at each tick.
    QEventLoop loop;
    bool started = false;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if ((started && done()) || clock.elapsed() > 60000)
            loop.quit();
    });
    const double cpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    ticks.start(1);
    QTimer::singleShot(0, [&] {
        start();
        started = true;
    });
    loop.exec();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    ticks.stop();
    return {double(longest) / 1e6, (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore) * 1e3};
}

// Runs a task to its end in the event loop; `finished` turns true then.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, bool &finished)
{
    co_await std::move(task);
    finished = true;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The save-first changes a user reaches from the hand-out screens, each
// made once per round on a different offer of the synced 100,000-code
// workspace, in the order a user makes them: the offer card's Show QR
// prepares one code and opens the hand-out sheet ("open"); the sheet is
// closed, which forgets the batch ("close"); the sheet's quantity card
// prepares three codes ("prepare") and its Mark Handed Out completes them
// ("mark"); the card copies two codes and its "not sent" button forgets
// them ("discard"); Copy Several Offers copies two offers' codes ("copy
// several") and marks them handed out ("mark several"); one code is
// redeemed on this device ("redeem"). The anchor ("idle") is the longest
// gap of the same loop with nothing to do, 50 ms, in the same round.
// Counters: the median over the rounds of the longest main-thread block
// (_block_ms) and of the main thread's CPU (_cpu_ms).
void BM_SaveFirstChangesOnScreens(benchmark::State &state)
{
    application();
    Workspace w;
    testsupport::await(w.controller->syncCycle(), std::chrono::minutes(10));
    WharfenSyncController &c = *w.controller;
    QMap<QString, QList<double>> blocks;
    QMap<QString, QList<double>> cpu;
    const auto record = [&](const QString &name, const MainThreadBlock &block) {
        blocks[name].append(block.longestMs);
        cpu[name].append(block.cpuMs);
    };
    const auto preparedOf = [&c](const QString &productID, const QString &offerID) {
        return c.preparedHandout(productID, offerID).has_value();
    };
    int round = 0;
    for (auto _ : state) {
        const WharfenPromoProduct product = c.products()[round * 3 % c.products().size()];
        const WharfenPromoProduct other = c.products()[(round * 3 + 1) % c.products().size()];
        const WharfenPromoProduct redeemed = c.products()[(round * 3 + 2) % c.products().size()];
        ++round;
        const WharfenPromoPool &first = product.offers[0];
        const WharfenPromoPool &second = product.offers[1];

        const QElapsedTimer idleClock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        record(QStringLiteral("idle"), blockWhile([] {}, [&] { return idleClock.elapsed() >= 50; }));

        // The card's Show QR, then the sheet built on what it prepared.
        appscreen::OfferCardState card(c, product, first);
        std::unique_ptr<handout::HandoutSheetState> sheet;
        QObject::connect(&card, &appscreen::OfferCardState::qrRequested, [&](const WharfenHandoff &handoff) {
            sheet = std::make_unique<handout::HandoutSheetState>(
                c, handout::HandoutSheetState::Opening{handoff, product.name, first.name, first.details});
            benchmark::DoNotOptimize(sheet->panel());
        });
        record(QStringLiteral("open"), blockWhile([&] { card.showQR(); }, [&] { return sheet != nullptr; }));
        record(QStringLiteral("close"),
               blockWhile([&] { sheet.reset(); }, [&] { return !preparedOf(product.id, first.id); }));

        // The sheet's quantity card, then Mark Handed Out.
        const WharfenHandoff stock = c.poolStock(product.id, second.id);
        handout::HandoutSheetState quantity(
            c, handout::HandoutSheetState::Opening{stock, product.name, second.name, second.details});
        quantity.setQuantity(3);
        record(QStringLiteral("prepare"),
               blockWhile([&] { quantity.prepare(); }, [&] { return quantity.prepared().has_value(); }));
        bool dismissed = false;
        QObject::connect(&quantity, &handout::HandoutSheetState::dismissRequested, [&] { dismissed = true; });
        record(QStringLiteral("mark"), blockWhile([&] { quantity.markHandedOut(); }, [&] { return dismissed; }));

        // The card's Copy of two codes, then its "not sent" button.
        appscreen::OfferCardState copying(c, product, product.offers[2]);
        copying.setQuantity(2);
        copying.copy();
        blockWhile([] {}, [&] { return !copying.busy(); });
        if (!preparedOf(product.id, product.offers[2].id))
            state.SkipWithError("the card's copy prepared nothing");
        record(QStringLiteral("discard"), blockWhile([&] { copying.discard(); },
                                                     [&] { return !preparedOf(product.id, product.offers[2].id); }));

        // Copy Several Offers: two offers of another app, then marked.
        bool copiedSeveral = false;
        record(QStringLiteral("copy several"), blockWhile(
                                                   [&] {
                                                       QMap<QString, qint64> quantities{{other.offers[0].id, 1},
                                                                                        {other.offers[1].id, 1}};
                                                       settle(c.copySelectedOffers(other.id, quantities),
                                                              copiedSeveral);
                                                   },
                                                   [&] { return copiedSeveral; }));
        if (!c.masterCopies().value(other.id).copied)
            state.SkipWithError("Copy Several Offers copied nothing");
        bool markedSeveral = false;
        record(QStringLiteral("mark several"),
               blockWhile([&] { settle(c.markMasterCopyUsed(other.id), markedSeveral); },
                          [&] { return markedSeveral; }));

        bool redeemedOne = false;
        record(QStringLiteral("redeem"), blockWhile(
                                             [&] {
                                                 settle(c.redeemOne(redeemed.id, redeemed.offers[0].id,
                                                                    [](const QUrl &) { return true; }),
                                                        redeemedOne);
                                             },
                                             [&] { return redeemedOne; }));
        if (!c.personalRedemption(redeemed.id, redeemed.offers[0].id))
            state.SkipWithError("nothing was redeemed");
    }
    for (auto it = blocks.constBegin(); it != blocks.constEnd(); ++it) {
        QString name = it.key();
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        state.counters[(name + QStringLiteral("_block_ms")).toStdString()] = median(it.value());
        state.counters[(name + QStringLiteral("_cpu_ms")).toStdString()] = median(cpu.value(it.key()));
    }
}
BENCHMARK(BM_SaveFirstChangesOnScreens)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

} // namespace
