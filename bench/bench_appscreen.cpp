// Opening one app's screen with 100 offers and 100,000 codes on this
// device, and a staged import of 100,000 more codes in the library (reopened
// before the first opening): from building the screen to its first paint,
// on the main thread. Each run is a process of its own
// (kippet_appscreen_probe, offscreen), which opens the screen nine times,
// each after an opening of the same screen over an empty library (the
// anchor). Reported: the median and slowest wall time, the main thread's CPU
// time of the first and median opening, the resident memory the first
// opening added, and the same for the anchor.

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

struct Openings {
    QList<double> wallMs, cpuMs, addedMB;

    void report(benchmark::State &state, const char *prefix) const
    {
        auto key = [&](const char *name) { return std::string(prefix) + name; };
        auto median = [](QList<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        state.counters[key("medianMs")] = median(wallMs);
        state.counters[key("slowestMs")] = *std::max_element(wallMs.begin(), wallMs.end());
        state.counters[key("firstCpuMs")] = cpuMs.first();
        state.counters[key("medianCpuMs")] = median(cpuMs);
        state.counters[key("slowestCpuMs")] = *std::max_element(cpuMs.begin(), cpuMs.end());
        state.counters[key("firstAddedMB")] = addedMB.first();
    }
};

void BM_AppScreenOpen(benchmark::State &state)
{
    Openings staged, anchor;
    for (auto _ : state) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(KIPPET_APPSCREEN_PROBE), QStringList());
        if (!probe.waitForFinished(120000) || probe.exitCode() != 0) {
            state.SkipWithError("the app screen probe failed");
            return;
        }
        for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 4 || (parts[0] != "open" && parts[0] != "anchor"))
                continue;
            Openings &into = parts[0] == "open" ? staged : anchor;
            into.wallMs.append(double(parts[1].toLongLong()) / 1e6);
            into.cpuMs.append(double(parts[2].toLongLong()) / 1e6);
            into.addedMB.append(double(parts[3].toLongLong()) / 1e6);
        }
    }
    if (staged.wallMs.isEmpty() || anchor.wallMs.isEmpty()) {
        state.SkipWithError("no openings measured");
        return;
    }
    staged.report(state, "");
    anchor.report(state, "anchor_");
}

BENCHMARK(BM_AppScreenOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
