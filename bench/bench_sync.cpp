// The offline snapshot and the live app list at a large workspace's size:
// writing and reading back a snapshot of 100,000 codes across 2,000 offers
// of 200 apps, Python's json module loading the same file (the bar our own
// reader must meet), and decoding a live app list answer of 200 apps and
// 2,000 offers.

#include "api/records/LiveAppRecords.h"
#include "bench/LargeWorkspace.h"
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
using namespace kippet::bench;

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
        answer.products.append(largeApp(a));
    const QByteArray body = json::encodeBytes(answer);
    for (auto _ : state) {
        auto decoded = json::decode<WharfenCatalogResponse>(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_LiveListDecode)->Unit(benchmark::kMillisecond);

} // namespace
