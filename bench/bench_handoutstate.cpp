// The hand-out counts and lists that the views recompute whenever the sync
// controller's state changes, at a large workspace's size: 100,000 codes in
// 2,000 handoffs of 200 apps, a tenth of them in offers the live list no
// longer shows, with 1,000 codes waiting in the outbox and 500 in a queued
// deletion.

#include "api/WharfenPromoAPI.h"
#include "bench/LargeWorkspace.h"
#include "sync/WharfenSyncController.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

using namespace kippet;

// The sizes multiply out: 200 apps of 10 offers give 2,000 handoffs, and 50 codes in each give
// 100,000 codes. The index arithmetic of the queued deletion below relies on ten handoffs per app,
// appended in app order.
constexpr int appCount = 200;
constexpr int offersPerApp = 10;
constexpr int codesPerOffer = 50;

struct LargeAccount {
    // Members are destroyed in reverse order, so the controller goes before the api and the folder
    // it was made from.
    QTemporaryDir folder;
    WharfenPromoAPI api;
    std::unique_ptr<WharfenSyncController> controller;

    LargeAccount()
    {
        controller = bench::localController(api, folder);

        controller->setSession(bench::offlineSession());
        controller->setHasLoadedCatalog(true);

        PromoProducts products;
        Handoffs handoffs;
        PendingCompletions pending;
        int serial = 0;
        for (int a = 0; a < appCount; ++a) {
            WharfenPromoProduct product;
            product.id = QStringLiteral("app-%1").arg(a);
            product.type = QStringLiteral("app");
            product.status = QStringLiteral("active");
            for (int o = 0; o < offersPerApp; ++o) {
                // Offer ids repeat from app to app, so only product id and offer id together name
                // one offer.
                const QString offerID = QStringLiteral("offer-%1").arg(o);
                if (o != 0) { // the first offer of each app has left the live list
                    WharfenPromoPool offer;
                    offer.id = offerID;
                    product.offers.append(offer);
                }
                WharfenHandoff handoff;
                handoff.id = QStringLiteral("H-%1-%2").arg(a).arg(o);
                handoff.productId = product.id;
                handoff.offerId = offerID;
                handoff.state = QStringLiteral("reserved");
                for (int c = 0; c < codesPerOffer; ++c, ++serial) {
                    WharfenPromoCode code;
                    // The serial runs on across all handoffs and keeps ids and codes unique:
                    // serial 255 ends its id in 0000000000ff, serial 35 gives the code
                    // K0000000000z.
                    code.id = QStringLiteral("9f1c2e4a-0b7d-4c35-9a61-%1").arg(serial, 12, 16, QLatin1Char('0'));
                    code.code = QStringLiteral("K%1").arg(serial, 11, 36, QLatin1Char('0'));
                    code.status = QStringLiteral("available");
                    // Codes 0, 5 and so on to 45 are completed, ten per handoff; the other 40 are
                    // still reserved.
                    code.handoffState = c % 5 == 0 ? QStringLiteral("completed") : QStringLiteral("reserved");
                    handoff.codes.append(code);
                }
                if (a < 20 && o == 1) {
                    QList<QString> queued;
                    for (int c = 1; c < codesPerOffer; c += 1)
                        queued.append(handoff.codes[c].id);
                    pending.append({QStringLiteral("C-%1").arg(a), product.id, handoff.id, queued, std::nullopt});
                }
                handoffs.append(handoff);
            }
            products.append(product);
        }
        WharfenPendingDeletion deletion;
        deletion.id = QStringLiteral("5E0C4B2A-9D8F-4E7A-B6C5-1A2B3C4D5E6F");
        // A handoff's index is app times 10 plus offer, so 100 to 109 are the ten handoffs of
        // app-10, and all their 500 codes are queued. Handoff 101 also has a queued completion, so
        // some ids are in both queues.
        for (int c = 0; c < 500; ++c)
            deletion.codeIDs.append(handoffs[100 + c / codesPerOffer].codes[c % codesPerOffer].id);
        controller->setProducts(products);
        controller->setHandoffs(handoffs);
        controller->setPending(pending);
        controller->setPendingDeletions({deletion});
    }
};

LargeAccount &account()
{
    // Built on the first call and then shared by the benchmarks below, however often the library
    // reruns them. They must leave its state unchanged, or later ones would measure something
    // else.
    static LargeAccount large;
    return large;
}

void BM_ReturnableCodeCount(benchmark::State &state)
{
    // Fetched before the loop, where the timer starts, so building the account is not measured.
    const WharfenSyncController &c = *account().controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.returnableCodeCount());
}
BENCHMARK(BM_ReturnableCodeCount)->Unit(benchmark::kMillisecond);

void BM_UnlistedBanks(benchmark::State &state)
{
    const WharfenSyncController &c = *account().controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.unlistedBanks());
    state.counters["handoffs"] = double(c.unlistedBanks().size());
}
BENCHMARK(BM_UnlistedBanks)->Unit(benchmark::kMillisecond);

void BM_OutboxCounts(benchmark::State &state)
{
    const WharfenSyncController &c = *account().controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.pendingHandouts() + c.pendingReturns());
}
BENCHMARK(BM_OutboxCounts)->Unit(benchmark::kMicrosecond);

// Every return Return Codes and Sign Out queues, one per handoff.
void BM_ReturnRecords(benchmark::State &state)
{
    const WharfenSyncController &c = *account().controller;
    for (auto _ : state) {
        // Built anew in each iteration, so collecting the ids is part of the measured cost.
        TextSet excluded = c.pendingDeletionCodeIDs();
        excluded.unite(c.deletedCodeIDs());
        for (const WharfenPendingCompletion &queued : c.pending())
            excluded.unite(TextSet(queued.codeIDs.begin(), queued.codeIDs.end()));
        qsizetype records = 0;
        // has_value adds 0 or 1, so this counts the handoffs that yield a record, not their codes.
        for (const WharfenHandoff &handoff : c.handoffs())
            records += WharfenSyncController::releaseOfHandoff(handoff, excluded).has_value();
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_ReturnRecords)->Unit(benchmark::kMillisecond);

} // namespace
