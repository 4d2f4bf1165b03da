// The sidebar of a large workspace typing into its search field, in a process
// of its own (it needs a widget application): 500 live apps of 10 offers
// each (5,000 offers), the real availability coordinator, the list shown
// off screen. For each typed or erased letter, the longest stretch the main
// thread is held (the edit with the re-filter, then each event-loop turn
// that lays the list out and paints it). Prints "worst_ms=<ms>
// median_ms=<ms> worst_cpu_ms=<ms> letters=<n>".

#include "api/WharfenPromoAPI.h"
#include "bench/LargeWorkspace.h"
#include "coordinator/WharfenKippetCoordinator.h"
#include "views/controller/KippetController.h"
#include "views/sidebar/AppListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

using namespace kippet;

class IdleGeneration final : public CodeGenerationCompanion {
public:
    void reset() override {}
    QObject *object() override { return &m_object; }

private:
    QObject m_object;
};

class BenchCompanions final : public SyncCompanionFactory {
public:
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies) override
    {
        return std::make_unique<IdleGeneration>();
    }
    std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) override
    {
        return makeCoordinatorCompanion(std::move(dependencies));
    }
};

// Milliseconds of this thread's CPU time.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest stretch the main thread was held by one step of a letter:
// wall time, and this thread's CPU time (which a busy machine does not
// inflate).
struct Stretch {
    double wall = 0;
    double cpu = 0;
};

template <typename Step>
void timeStep(Stretch &longest, Step step)
{
    QElapsedTimer timer;
    const double cpu = threadMilliseconds();
    timer.start();
    step();
    longest.wall = std::max(longest.wall, double(timer.nsecsElapsed()) / 1e6);
    longest.cpu = std::max(longest.cpu, threadMilliseconds() - cpu);
}

// One letter: the edit, then the event loop turns that lay the list out and
// paint it, each timed on its own.
template <typename Edit>
Stretch typeLetter(QListView *list, Edit edit)
{
    Stretch longest;
    timeStep(longest, edit);
    for (int i = 0; i < 4; ++i)
        timeStep(longest, [] { QCoreApplication::processEvents(); });
    timeStep(longest, [list] { list->viewport()->repaint(); });
    return longest;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;

    WharfenPromoAPI api;
    const std::unique_ptr<WharfenSyncController> controller =
        bench::localController(api, folder, std::make_shared<BenchCompanions>());
    WharfenSyncController &sync = *controller;

    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("token");
    session.baseURL = QUrl(QStringLiteral("https://127.0.0.1:9"));
    session.identity = {QStringLiteral("mem_1"), QStringLiteral("ws_1")};
    sync.setSession(session);
    sync.kippetPreferences().updateSession(session);
    PromoProducts products;
    for (int a = 0; a < 500; ++a) {
        WharfenPromoProduct product = bench::largeApp(a);
        product.iconUrl = std::nullopt; // no icon loads in the timing
        product.isStarred = a % 4 == 0;
        product.isHiddenInKippet = a % 9 == 0;
        products.append(product);
    }
    sync.setProducts(products);
    sync.setHasLoadedCatalog(true);

    QSettings defaults(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    KippetController window(defaults, &sync);
    sidebar::AppListEnvironment environment;
    const QString filters = folder.filePath(QStringLiteral("filters.ini"));
    environment.settings = [filters] { return std::make_unique<QSettings>(filters, QSettings::IniFormat); };
    sidebar::AppListView view(new sidebar::AppListState(&window, environment));
    view.resize(320, 900);
    view.show();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();

    // Letters that match app names, offer names only, and nothing.
    const QStringList words{QStringLiteral("number 4"), QStringLiteral("three"), QStringLiteral("zq")};
    QList<double> walls;
    QList<double> cpus;
    const bool verbose = qEnvironmentVariableIsSet("KIPPET_BENCH_VERBOSE");
    const auto record = [&](const Stretch &stretch) {
        walls.append(stretch.wall);
        cpus.append(stretch.cpu);
        if (verbose)
            std::fprintf(stderr, "\"%s\" %.2f ms (cpu %.2f)\n", qPrintable(view.searchField()->text()), stretch.wall,
                         stretch.cpu);
    };
    QLineEdit *field = view.searchField();
    for (int round = 0; round < 3; ++round) {
        for (const QString &word : words) {
            for (const QChar letter : word)
                record(typeLetter(view.listView(), [field, letter] { field->insert(QString(letter)); }));
            while (!field->text().isEmpty())
                record(typeLetter(view.listView(), [field] { field->backspace(); }));
        }
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("worst_ms=%.3f median_ms=%.3f worst_cpu_ms=%.3f letters=%d\n", walls.last(),
                walls.at(walls.size() / 2), cpus.last(), int(walls.size()));
    return 0;
}
