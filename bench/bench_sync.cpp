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

#include <QElapsedTimer>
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

// How the read grows with the codes: snapshots of 10,000, 100,000 and
// 1,000,000 codes (5, 50 and 500 in each of the 2,000 offers), each written
// once into a folder of its own and read by a store made afresh for every
// read. Reported per code ("ns_per_code") and the first read on its own.
void BM_SnapshotReadGrowth(benchmark::State &state)
{
    const int perOffer = int(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("OfflinePromos"));
    const QString key = QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A");
    qint64 codes = 0;
    {
        WharfenOfflineSnapshot snapshot = largeSnapshot();
        snapshot.handoffs.clear();
        int serial = 0;
        for (int a = 0; a < snapshot.products.size(); ++a) {
            for (const WharfenPromoPool &offer : snapshot.products[a].offers)
                snapshot.handoffs.append(largeHandoff(a, snapshot.products[a], offer, serial, perOffer));
        }
        for (const WharfenHandoff &handoff : std::as_const(snapshot.handoffs))
            codes += handoff.codes.size();
        WharfenOfflineStore(path, key).save(snapshot, QStringLiteral("mem_1"), QStringLiteral("ws_1"));
    }
    double firstMs = -1;
    double totalMs = 0;
    for (auto _ : state) {
        WharfenOfflineStore store(path, key);
        QElapsedTimer clock;
        clock.start();
        auto loaded = store.load(QStringLiteral("mem_1"), QStringLiteral("ws_1"));
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(loaded);
        if (firstMs < 0)
            firstMs = ms;
        totalMs += ms;
    }
    state.counters["codes"] = double(codes);
    state.counters["first_ms"] = firstMs;
    state.counters["ns_per_code"] = totalMs * 1e6 / double(state.iterations()) / double(codes);
}
BENCHMARK(BM_SnapshotReadGrowth)->Arg(5)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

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

// Runs the Python script once an iteration with the arguments; the script
// prints the seconds it timed itself. Skipped without python3.
void timePythonScript(benchmark::State &state, const QString &script, const QStringList &arguments)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        state.SkipWithError("python3 not found");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
        process.waitForFinished(-1);
        state.SetIterationTime(process.readAllStandardOutput().trimmed().toDouble());
    }
}

// Python's json.load of the same file, timed inside Python (the interpreter's
// start is left out).
void BM_PythonJsonLoad(benchmark::State &state)
{
    Files &f = files();
    const QString script = QStringLiteral("import json,sys,time\n"
                                          "t=time.perf_counter()\n"
                                          "with open(sys.argv[1],'rb') as fh: json.load(fh)\n"
                                          "print(time.perf_counter()-t)\n");
    timePythonScript(state, script, {f.path()});
}
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// Python's json.dump of the same snapshot to a file, flushed to disk with
// fsync (the bar our writer must beat three times over), timed inside
// Python; reading the file in first is left out.
void BM_PythonJsonDumpFsync(benchmark::State &state)
{
    Files &f = files();
    const QString script = QStringLiteral("import json,os,sys,time\n"
                                          "with open(sys.argv[1],'rb') as fh: data=json.load(fh)\n"
                                          "t=time.perf_counter()\n"
                                          "with open(sys.argv[2],'w') as fh:\n"
                                          "    json.dump(data,fh,separators=(',',':'))\n"
                                          "    fh.flush()\n"
                                          "    os.fsync(fh.fileno())\n"
                                          "print(time.perf_counter()-t)\n");
    const QString out = f.folder.filePath(QStringLiteral("python-dump.json"));
    timePythonScript(state, script, {f.path(), out});
    QFile::remove(out);
}
BENCHMARK(BM_PythonJsonDumpFsync)->UseManualTime()->Unit(benchmark::kMillisecond);

// The encoding alone, to tell it from the file's write and flush.
void BM_SnapshotEncodeOnly(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        QByteArray bytes = json::writeBytes(f.snapshot);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SnapshotEncodeOnly)->Unit(benchmark::kMillisecond);

// A save-first change of one hand-out as the controller writes it: the texts
// of the last write kept, one code of one hand-out changed in a copy of the
// list (as a hand-out or a completion does), then encoded (and written).
struct KeptTexts {
    WharfenOfflineSnapshot snapshot = files().snapshot;
    WharfenSnapshotText kept;
    qsizetype next = 0;

    KeptTexts() { encodeOfflineSnapshot(snapshot, &kept); }
    void changeOneHandout()
    {
        WharfenHandoff &handoff = snapshot.handoffs[next++ % snapshot.handoffs.size()];
        handoff.codes[0].handoffState = handoff.codes[0].handoffState ? std::nullopt
                                                                       : std::optional(QStringLiteral("completed"));
    }
};

void BM_SnapshotEncodeOneChangeKept(benchmark::State &state)
{
    KeptTexts texts;
    for (auto _ : state) {
        state.PauseTiming();
        texts.changeOneHandout();
        state.ResumeTiming();
        QByteArray bytes = encodeOfflineSnapshot(texts.snapshot, &texts.kept);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SnapshotEncodeOneChangeKept)->Unit(benchmark::kMillisecond);

void BM_SnapshotWriteOneChangeKept(benchmark::State &state)
{
    Files &f = files();
    KeptTexts texts;
    for (auto _ : state) {
        state.PauseTiming();
        texts.changeOneHandout();
        state.ResumeTiming();
        f.store.save(texts.snapshot, QStringLiteral("mem_1"), QStringLiteral("ws_1"), &texts.kept);
    }
    f.store.save(f.snapshot, QStringLiteral("mem_1"), QStringLiteral("ws_1"));
}
BENCHMARK(BM_SnapshotWriteOneChangeKept)->Unit(benchmark::kMillisecond);

// The memory that loading the snapshot takes in a fresh process, ours and
// Python's json.load (the bar): the peak resident size beyond the resident
// size before the load, in MB.
void childLoadMemory(benchmark::State &state, const QString &program, const QStringList &arguments)
{
    double megabytes = 0;
    for (auto _ : state) {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(-1);
        const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
        if (process.exitCode() != 0 || figures.size() != 2) {
            state.SkipWithError("the loading process failed");
            return;
        }
        state.SetIterationTime(figures[1].toDouble());
        megabytes += figures[0].toDouble();
    }
    state.counters["load_peak_mb"] = benchmark::Counter(megabytes, benchmark::Counter::kAvgIterations);
}

void BM_SnapshotLoadMemory(benchmark::State &state)
{
    Files &f = files();
    childLoadMemory(state, QStringLiteral(KIPPET_SNAPSHOT_ONCE),
                    {f.store.root, f.store.deviceID, QStringLiteral("mem_1"), QStringLiteral("ws_1")});
}
BENCHMARK(BM_SnapshotLoadMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The first write of a fresh process: the snapshot loaded, then written
// into an empty folder (the write alone is timed), beside
// BM_PythonJsonDumpFsync.
void BM_SnapshotFirstWrite(benchmark::State &state)
{
    Files &f = files();
    QTemporaryDir target;
    childLoadMemory(state, QStringLiteral(KIPPET_SNAPSHOT_ONCE),
                    {f.store.root, f.store.deviceID, QStringLiteral("mem_1"), QStringLiteral("ws_1"), target.path()});
}
BENCHMARK(BM_SnapshotFirstWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PythonJsonLoadMemory(benchmark::State &state)
{
    Files &f = files();
    const QString script = QStringLiteral("import json,resource,sys,time\n"
                                          "def rss():\n"
                                          "    with open('/proc/self/statm') as fh: return int(fh.read().split()[1])*"
                                          "resource.getpagesize()/1024\n"
                                          "before=rss()\n"
                                          "t=time.perf_counter()\n"
                                          "with open(sys.argv[1],'rb') as fh: data=json.load(fh)\n"
                                          "spent=time.perf_counter()-t\n"
                                          "peak=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                                          "print((peak-before)/1024, spent)\n");
    childLoadMemory(state, QStringLiteral("python3"), {QStringLiteral("-c"), script, f.path()});
}
BENCHMARK(BM_PythonJsonLoadMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
