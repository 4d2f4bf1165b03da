// The offline snapshot and the live app list at a large workspace's size:
// writing and reading back a snapshot of 100,000 codes across 2,000 offers
// of 200 apps, Python's json module loading the same file (the bar our own
// reader must meet), and decoding a live app list answer of 200 apps and
// 2,000 offers.

#include "api/records/LiveAppRecords.h"
#include "sync/WharfenOfflineStore.h"
#include "sync/records/OfflineSnapshot.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using namespace kippet;

constexpr int appCount = 200;
constexpr int offersPerApp = 10;
constexpr int codesPerOffer = 50;

WharfenPromoProduct app(int a)
{
    WharfenPromoProduct product;
    product.id = QStringLiteral("app-%1").arg(a);
    product.name = QStringLiteral("Application number %1").arg(a);
    product.slug = product.id;
    product.appStoreId = QString::number(1400000000 + a);
    product.iconUrl = QStringLiteral("/assets/icons/%1.png").arg(a);
    product.type = QStringLiteral("app");
    product.status = QStringLiteral("active");
    product.purchaseAvailability = WharfenPurchaseAvailability{QStringLiteral("hasPurchases"),
                                                               QStringLiteral("2026-03-01T08:00:00Z"),
                                                               product.appStoreId};
    for (int o = 0; o < offersPerApp; ++o) {
        WharfenPromoPool offer;
        offer.id = QStringLiteral("%1").arg(6700000000LL + a * 100 + o);
        offer.name = QStringLiteral("Three months free %1").arg(o);
        offer.enabled = true;
        offer.updatedAt = QStringLiteral("2026-02-11T10:20:30Z");
        offer.summary = {500, 420, 60, 0, 10, 10, 400, 380, 40, 0};
        WharfenPromoDetails details;
        details.productKind = QStringLiteral("autoRenewableSubscription");
        details.offerKind = QStringLiteral("freeTrial");
        details.offerDuration = QStringLiteral("threeMonths");
        details.expiresOn = QStringLiteral("2027-01-31");
        details.iapProductId = QStringLiteral("com.example.pro.monthly");
        offer.details = details;
        product.offers.append(offer);
    }
    return product;
}

WharfenOfflineSnapshot largeSnapshot()
{
    WharfenOfflineSnapshot snapshot;
    snapshot.catalogVersion = 2;
    snapshot.bankSnapshotVersion = 2;
    snapshot.policy = WharfenPromoPolicy{1, 10, 100, 4, QStringLiteral("2026-02-01T00:00:00Z")};
    int serial = 0;
    for (int a = 0; a < appCount; ++a) {
        snapshot.products.append(app(a));
        for (const WharfenPromoPool &offer : snapshot.products.last().offers) {
            WharfenHandoff handoff;
            handoff.id = QStringLiteral("H-%1-%2").arg(a).arg(offer.id);
            handoff.productId = snapshot.products.last().id;
            handoff.offerId = offer.id;
            handoff.state = QStringLiteral("reserved");
            handoff.createdAt = handoff.updatedAt = QStringLiteral("2026-02-11T10:20:30Z");
            handoff.productName = snapshot.products.last().name;
            handoff.offerName = offer.name;
            handoff.details = offer.details;
            for (int c = 0; c < codesPerOffer; ++c, ++serial) {
                const QString code = QStringLiteral("K%1").arg(serial, 11, 36, QLatin1Char('0')).toUpper();
                handoff.codes.append({QStringLiteral("9f1c2e4a-0b7d-4c35-9a61-%1").arg(serial, 12, 16, QLatin1Char('0')),
                                      code,
                                      QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=1400000000&code=")
                                          + code,
                                      QStringLiteral("available"), QStringLiteral("reserved")});
            }
            snapshot.handoffs.append(handoff);
        }
    }
    return snapshot;
}

struct Files {
    QTemporaryDir folder;
    WharfenOfflineStore store{folder.filePath(QStringLiteral("OfflinePromos")),
                              QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
    WharfenOfflineSnapshot snapshot = largeSnapshot();

    Files() { store.save(snapshot, QStringLiteral("mem_1"), QStringLiteral("ws_1")); }
    QString path() const { return store.fileURL(QStringLiteral("mem_1"), QStringLiteral("ws_1")); }
};

Files &files()
{
    static Files shared;
    return shared;
}

void BM_SnapshotWrite(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state)
        f.store.save(f.snapshot, QStringLiteral("mem_1"), QStringLiteral("ws_1"));
    state.counters["bytes"] = double(QFileInfo(f.path()).size());
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMillisecond);

void BM_SnapshotRead(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        auto loaded = f.store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"));
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);

// The JSON parse alone (Qt's reader), to tell it from the record decoding.
void BM_SnapshotParseOnly(benchmark::State &state)
{
    Files &f = files();
    QFile file(f.path());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        auto parsed = json::parse(bytes);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_SnapshotParseOnly)->Unit(benchmark::kMillisecond);

// Python's json.load of the same file, timed inside Python (the interpreter's
// start is left out).
void BM_PythonJsonLoad(benchmark::State &state)
{
    Files &f = files();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        state.SkipWithError("python3 not found");
        return;
    }
    const QString script = QStringLiteral("import json,sys,time\n"
                                          "t=time.perf_counter()\n"
                                          "with open(sys.argv[1],'rb') as fh: json.load(fh)\n"
                                          "print(time.perf_counter()-t)\n");
    for (auto _ : state) {
        QProcess process;
        process.start(python, {QStringLiteral("-c"), script, f.path()});
        process.waitForFinished(-1);
        state.SetIterationTime(process.readAllStandardOutput().trimmed().toDouble());
    }
}
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LiveListDecode(benchmark::State &state)
{
    WharfenCatalogResponse answer;
    answer.catalogVersion = 2;
    answer.bankSyncVersion = 2;
    answer.policy = WharfenPromoPolicy{1, 10, 100, 4, std::nullopt};
    for (int a = 0; a < appCount; ++a)
        answer.products.append(app(a));
    const QByteArray body = json::encodeBytes(answer);
    for (auto _ : state) {
        auto decoded = json::decode<WharfenCatalogResponse>(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_LiveListDecode)->Unit(benchmark::kMillisecond);

} // namespace
