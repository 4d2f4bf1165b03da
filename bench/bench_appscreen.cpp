// Opening one app's screen with 100 offers and 100,000 codes on this
// device: from building the screen to its first paint, on the main thread.
// Each run is a process of its own (kippet_appscreen_probe, offscreen),
// which opens the screen nine times; reported as the median and the
// slowest opening (the first, with cold caches).

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

void BM_AppScreenOpen(benchmark::State &state)
{
    QList<double> openings;
    for (auto _ : state) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(KIPPET_APPSCREEN_PROBE), QStringList());
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            state.SkipWithError("the app screen probe failed");
            return;
        }
        for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && parts[0] == "open")
                openings.append(double(parts[1].toLongLong()) / 1e6);
        }
    }
    if (openings.isEmpty()) {
        state.SkipWithError("no openings measured");
        return;
    }
    QList<double> sorted = openings;
    std::sort(sorted.begin(), sorted.end());
    state.counters["medianMs"] = sorted[sorted.size() / 2];
    state.counters["slowestMs"] = sorted.last();
    state.counters["fastestMs"] = sorted.first();
}

BENCHMARK(BM_AppScreenOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
