// One full sync cycle of a large workspace against the fake Wharfen service:
// 200 apps with 2,000 offers in the live app list and 100,000 saved codes in
// 1,000 pages. The fake runs on a thread of its own, so its CPU time (the
// anchor) is measured apart from the controller's (everything else the
// process spends: the controller, its workers and the client's network
// stack). Then one handed-out code queued with that state: the one snapshot
// file is rewritten, nothing else.

#include "api/WharfenPromoAPI.h"
#include "bench/BenchProcess.h"
#include "bench/LargeWorkspace.h"
#include "platform/json/JsonRecord.h"
#include "sync/WharfenSyncController.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakeWharfenService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>

namespace {

using namespace kippet;
using namespace kippet::bench;
using testsupport::FakeWharfenService;

constexpr int handoffsPerPage = 2; // 100 codes a page, 1,000 pages

class StoredSignIn final : public WharfenSignIn {
public:
    explicit StoredSignIn(memberauth::WharfenMemberSession session) : m_session(std::move(session)) {}
    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken) override
    {
        memberauth::WharfenMemberSession copy = m_session;
        co_return copy;
    }
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override
    {
        std::optional<memberauth::WharfenMemberSession> copy = m_session;
        co_return copy;
    }
    void clearSession() override {}
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> sessionRefreshingIfNeeded(QDateTime, double,
                                                                                         CancellationToken) override
    {
        std::optional<memberauth::WharfenMemberSession> copy = m_session;
        co_return copy;
    }

private:
    memberauth::WharfenMemberSession m_session;
};

// The fake service with its routes, made and run on its own thread.
class ServiceThread {
public:
    ServiceThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_context, [this] { script(); }, Qt::BlockingQueuedConnection);
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_fake.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // CPU seconds the service's thread has used.
    double cpu()
    {
        double seconds = 0;
        QMetaObject::invokeMethod(
            &m_context, [&] { seconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }, Qt::BlockingQueuedConnection);
        return seconds;
    }

    FakeWharfenService &fake() { return *m_fake; }

private:
    void script()
    {
        m_fake = std::make_unique<FakeWharfenService>();
        WharfenCatalogResponse catalog;
        catalog.catalogVersion = 2;
        catalog.bankSyncVersion = 2;
        // Every offer is already stocked: the refill pass looks at all of
        // them and reserves nothing.
        catalog.policy = WharfenPromoPolicy{1, codesPerOffer, 100, 4, std::nullopt};
        QJsonArray handoffs;
        int serial = 0;
        for (int a = 0; a < appCount; ++a) {
            catalog.products.append(largeApp(a));
            for (const WharfenPromoPool &offer : catalog.products.last().offers)
                handoffs.append(json::encode(largeHandoff(a, catalog.products.last(), offer, serial)));
        }
        m_fake->on("GET", FakeWharfenService::promo(QString())).byDefault(FakeWharfenService::json(json::encode(catalog)));
        m_fake->pages("GET", FakeWharfenService::promo(QStringLiteral("/handoffs")), QStringLiteral("handoffs"),
                      handoffs, handoffsPerPage,
                      QJsonObject{{"bankSyncVersion", 2}, {"snapshotRevision", "r1"}},
                      [](QJsonObject &page, int, bool last) { page.insert(QStringLiteral("complete"), last); });
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FakeWharfenService> m_fake;
};

struct Workspace {
    ServiceThread service;
    QTemporaryDir folder;
    WharfenPromoAPI api{noRetryWait};
    WharfenOfflineStore store{folder.filePath(QStringLiteral("OfflinePromos")),
                              QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
    std::unique_ptr<WharfenSyncController> controller;

    Workspace()
    {
        service.fake().trust(api);
        WharfenSyncDependencies dependencies;
        dependencies.api = &api;
        dependencies.signIn = std::make_shared<StoredSignIn>(service.fake().session());
        dependencies.offline = store;
        dependencies.iconStore = WharfenIconStore(folder.filePath(QStringLiteral("Icons")));
        dependencies.hasWindow = [] { return true; };
        controller = std::make_unique<WharfenSyncController>(std::move(dependencies));
        controller->setSession(service.fake().session());
    }
};

void BM_FullSyncCycle(benchmark::State &state)
{
    application();
    Workspace w;
    double controllerCpu = 0;
    double serviceCpu = 0;
    for (auto _ : state) {
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double serviceStart = w.service.cpu();
        testsupport::await(w.controller->syncCycle(), std::chrono::minutes(10));
        const double service = w.service.cpu() - serviceStart;
        serviceCpu += service;
        controllerCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - service;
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
    state.counters["codes"] = double(codes);
    state.counters["offers"] = double(w.controller->products().size() * offersPerApp);
}
BENCHMARK(BM_FullSyncCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Queues one handed-out code at a time with the synced state in place.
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
    for (auto _ : state) {
        state.PauseTiming();
        const WharfenHandoff &held = w.controller->handoffs()[next++];
        const QString productID = held.productId;
        const QList<WharfenSelectedCode> codes = w.controller->unpreparedCodes(productID, held.offerId, {});
        state.ResumeTiming();
        w.controller->queueCompletion(codes.mid(0, 1), productID, std::nullopt);
    }
    // One file for the account, rewritten in place: nothing else appeared.
    if (folder.entryList(QDir::Files) != filesBefore)
        state.SkipWithError("queueCompletion wrote more than the account's snapshot");
    state.counters["snapshot_bytes"] = double(QFileInfo(snapshot).size());
}
BENCHMARK(BM_QueueCompletionOneCode)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
