// From process start to the main window shown and answering input, with a
// library of 100,000 codes and an offline snapshot of 100,000 codes, beside
// the floor measured in the same run: a bare QApplication showing an empty
// window. Each start is a new process (kippet_startup_probe); the snapshot
// is read on a worker thread, and "sidebarMs" is when the sidebar holds the
// live apps. Reported as medians of the starts and as a ratio to the floor.

#include "bench/LargeWorkspace.h"
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "sync/WharfenOfflineStore.h"
#include "sync/records/OfflineSnapshot.h"
#include "tests/support/TestSession.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>

namespace {

using namespace kippet;
using namespace kippet::bench;

constexpr int starts = 7;

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Two code files of 50,000 codes each, committed into a library file.
void writeLibrary(const QString &path)
{
    auto container = store::ModelContainer::open(librarySchema(), path);
    for (int file = 0; file < 2; ++file) {
        CSVParseResult parsed;
        for (int i = 0; i < 50'000; ++i) {
            const QString code = QStringLiteral("L%1%2").arg(file).arg(i, 10, 36, QLatin1Char('0')).toUpper();
            parsed.codes.append({code, QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=1400000000&code=") + code,
                                 QStringLiteral("1400000000")});
        }
        const QString offerID = QString::number(6800000000LL + file);
        parsed.offerID = offerID;
        parsed.skippedHeaders = 1;
        importReviewedCodes(parsed, QStringLiteral("OfferCodeOneTimeUseCodes_%1.csv").arg(offerID),
                            container->mainContext(), std::nullopt, QStringLiteral("workspace-1:member-1"));
    }
}

// The live apps of the large workspace, with 100,000 reserved codes.
void writeSnapshot(const QString &root)
{
    const WharfenOfflineSnapshot snapshot = largeSnapshot();
    const auto session = testsupport::sessionFor(QUrl(QStringLiteral("https://127.0.0.1:9")));
    WharfenOfflineStore{root, QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")}.save(
        snapshot, session.identity.memberID, session.identity.workspaceID);
}

struct Workspace {
    QTemporaryDir folder;
    Workspace()
    {
        writeLibrary(folder.filePath(QStringLiteral("library.store")));
        writeSnapshot(folder.filePath(QStringLiteral("OfflinePromos")));
        QSettings defaults(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("kippet.hasCompletedOnboarding"), true);
    }
};

struct Start {
    double shownMs = -1;
    double catalogMs = -1;
    double sidebarMs = -1;
};

Start startOnce(const QStringList &arguments, const QString &home)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(QLatin1String(key), home);
    probe.setProcessEnvironment(environment);
    const long long started = monotonicNanoseconds();
    probe.start(QStringLiteral(KIPPET_STARTUP_PROBE), arguments);
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return {};
    Start start;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const double ms = double(parts[1].toLongLong() - started) / 1e6;
        if (parts[0] == "shown")
            start.shownMs = ms;
        else if (parts[0] == "catalog")
            start.catalogMs = ms;
        else if (parts[0] == "sidebar")
            start.sidebarMs = ms;
    }
    return start;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

void BM_StartupToWindow(benchmark::State &state)
{
    Workspace workspace;
    QTemporaryDir home;
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QList<double> floors, shown, catalog, sidebar;
    for (auto _ : state) {
        for (int i = 0; i < starts; ++i) {
            // Alternated, so both see the same machine.
            const Start floor = startOnce({QStringLiteral("floor")}, home.path());
            const Start app = startOnce({QStringLiteral("app"), workspace.folder.path()}, home.path());
            if (floor.shownMs < 0 || app.shownMs < 0 || app.sidebarMs < 0) {
                state.SkipWithError("a start failed");
                return;
            }
            floors.append(floor.shownMs);
            shown.append(app.shownMs);
            catalog.append(app.catalogMs);
            sidebar.append(app.sidebarMs);
        }
    }
    state.counters["floorMs"] = median(floors);
    state.counters["windowMs"] = median(shown);
    state.counters["catalogMs"] = median(catalog);
    state.counters["sidebarMs"] = median(sidebar);
    state.counters["windowToFloor"] = median(shown) / median(floors);
    state.counters["codes"] = 100'000;
}
BENCHMARK(BM_StartupToWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
