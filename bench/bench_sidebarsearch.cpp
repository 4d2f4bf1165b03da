// Typing into the sidebar's search field in a large workspace (500 live
// apps, 5,000 offers): the main thread's time for one letter, from the key
// to the list laid out and painted again. The sidebar needs a widget
// application, so each run is a child process of its own
// (sidebar_once/SidebarSearchOnce.cpp); the figure is the longest stretch
// the main thread was held for one letter of a run (the worst letter), with
// the median letter beside it.

#include <benchmark/benchmark.h>

#include <QProcess>

namespace {

void BM_SidebarSearchLetter(benchmark::State &state)
{
    double median = 0;
    double worstCpu = 0;
    int letters = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QStringLiteral(KIPPET_SIDEBAR_SEARCH_ONCE), {});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            state.SkipWithError("the child failed");
            break;
        }
        double worst = 0;
        for (const QByteArray &field : child.readAllStandardOutput().trimmed().split(' ')) {
            if (field.startsWith("worst_ms="))
                worst = field.mid(9).toDouble();
            else if (field.startsWith("median_ms="))
                median = field.mid(10).toDouble();
            else if (field.startsWith("worst_cpu_ms="))
                worstCpu = field.mid(13).toDouble();
            else if (field.startsWith("letters="))
                letters = field.mid(8).toInt();
        }
        state.SetIterationTime(worst / 1000.0);
    }
    state.counters["median_ms"] = median;
    // The last run's worst letter in the main thread's CPU time, which a
    // busy machine does not inflate.
    state.counters["worst_cpu_ms"] = worstCpu;
    state.counters["letters"] = letters;
}
BENCHMARK(BM_SidebarSearchLetter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
