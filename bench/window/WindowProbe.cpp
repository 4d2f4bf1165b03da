// The running application's main thread and memory with a large workspace
// (kippet_window_probe; not a test). "sync" starts Wharfen Kippet as main()
// does, signed in to the fake service on a thread of its own that lists 200
// apps with 2,000 offers and 100,000 saved codes, on a library of 100,000
// imported codes; it shows the window (offscreen unless told otherwise) and
// measures with a 10 ms timer the longest gap of the main thread during the
// first full sync, then for as long again with the window idle (the
// anchor). Then it reports the process's peak resident memory beside that of
// a bare QApplication showing an empty window, started as a child ("floor").
//
//   kippet_window_probe sync
//   kippet_window_probe tickets [seconds]
//
// Prints "stall_ms <sync> (from <ms after the window showed>) anchor_ms <idle>
// sync_ms <duration> codes <n>", "sync_main_cpu_ms <main thread's CPU over
// the sync> idle_main_cpu_ms_per_s <the same, idle, per second>" and
// "app_open_stall_ms <longest gap opening the first app, whose staged imports
// hold the 100,000 codes> ...", "publish_open_stall_ms <the same opening
// the publish sheet of one of those imports from that screen> ...",
// "anchor_open_stall_ms <the same for the
// second app, nothing staged> ..." and "peak_rss_mb <app> floor_mb <bare>".

#include "api/WharfenPromoAPI.h"
#include "app/shell/Launch.h"
#include "bench/BenchProcess.h"
#include "bench/LargeWorkspace.h"
#include "bench/StoredSignIn.h"
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/appearance/Appearance.h"
#include "platform/json/JsonRecord.h"
#include "platform/store/ModelContainer.h"
#include "tests/support/FakeWharfenService.h"
#include "views/appscreen/AppScreen.h"
#include "views/shell/Overlays.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

using namespace kippet;
using namespace kippet::bench;
using testsupport::FakeWharfenService;

// The peak resident memory of this process, in MB (VmHWM).
double windowProbePeakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Two files of 50,000 codes each, committed into a library file.
void windowProbeLibrary(const QString &path)
{
    auto container = store::ModelContainer::open(librarySchema(), path);
    for (int file = 0; file < 2; ++file) {
        CSVParseResult parsed;
        for (int i = 0; i < 50'000; ++i) {
            const QString code = QStringLiteral("W%1%2").arg(file).arg(i, 10, 36, QLatin1Char('0')).toUpper();
            parsed.codes.append({code, QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=1400000000&code=") + code,
                                 QStringLiteral("1400000000")});
        }
        parsed.offerID = QString::number(6900000000LL + file);
        parsed.skippedHeaders = 1;
        importReviewedCodes(parsed, QStringLiteral("OfferCodeOneTimeUseCodes_%1.csv").arg(*parsed.offerID),
                            container->mainContext(), std::nullopt, QStringLiteral("ws_1:mem_1"));
    }
    // Both imports wait, staged by the signed-in member, to be published to
    // the first app: its screen shows them.
    store::ModelContext *context = container->mainContext();
    for (PromoOffer *offer : context->fetch<PromoOffer>()) {
        offer->setStagedWorkspaceID(QStringLiteral("ws_1"));
        offer->setStagedMemberID(QStringLiteral("mem_1"));
    }
    context->save();
}

// The large workspace on the fake service, served on its thread. The saved
// hand-outs are made page by page as they are asked for, so that the
// process's memory is the application's and not the fake service's (a
// listing kept whole as JSON is about 90 MB).
class WindowProbeService {
public:
    static constexpr int handoffsPerPage = 2;

    WindowProbeService()
    {
        m_thread.run([this] {
            m_fake = std::make_unique<FakeWharfenService>();
            WharfenCatalogResponse catalog;
            catalog.catalogVersion = 2;
            catalog.bankSyncVersion = 2;
            catalog.policy = WharfenPromoPolicy{1, codesPerOffer, 100, 4, std::nullopt};
            for (int a = 0; a < appCount; ++a)
                catalog.products.append(largeApp(a));
            m_fake->on("GET", FakeWharfenService::promo(QString())).byDefault(FakeWharfenService::json(json::encode(catalog)));
            m_fake->on("GET", FakeWharfenService::promo(QStringLiteral("/handoffs")))
                .handle([products = catalog.products](const FakeWharfenService::Call &call) {
                    return handoffPage(products, call);
                });
            // The apps have no icons here.
            m_fake->on("GET", QStringLiteral("/assets/icons/{name}")).byDefault(FakeWharfenService::Response::empty(404));
        });
    }
    ~WindowProbeService() { m_thread.run([this] { m_fake.reset(); }); }
    FakeWharfenService &fake() { return *m_fake; }

private:
    // One page of the listing (each offer's hand-out in turn, its codes
    // numbered on across the workspace); "page-<n>" cursors, "complete" on
    // the last.
    static FakeWharfenService::Response handoffPage(const QList<WharfenPromoProduct> &products,
                                                    const FakeWharfenService::Call &call)
    {
        constexpr int handoffCount = appCount * offersPerApp;
        constexpr int pageCount = (handoffCount + handoffsPerPage - 1) / handoffsPerPage;
        int index = 0;
        if (call.query.hasQueryItem(QStringLiteral("cursor"))) {
            const QString cursor = call.query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
            bool ok = false;
            index = cursor.startsWith(QStringLiteral("page-")) ? cursor.mid(5).toInt(&ok) : 0;
            if (!ok || index < 1 || index >= pageCount)
                return FakeWharfenService::failure(400, QStringLiteral("invalid_cursor"));
        }
        QJsonArray handoffs;
        for (int h = index * handoffsPerPage; h < handoffCount && h < (index + 1) * handoffsPerPage; ++h) {
            const WharfenPromoProduct &product = products.at(h / offersPerApp);
            int serial = h * codesPerOffer;
            handoffs.append(json::encode(largeHandoff(h / offersPerApp, product, product.offers.at(h % offersPerApp), serial)));
        }
        const bool last = index == pageCount - 1;
        QJsonObject page{{"bankSyncVersion", 2}, {"snapshotRevision", "r1"}, {"handoffs", handoffs}, {"complete", last}};
        if (!last)
            page.insert(QStringLiteral("nextCursor"), QStringLiteral("page-%1").arg(index + 1));
        return FakeWharfenService::json(page);
    }

    ServiceThreadContext m_thread;
    std::unique_ptr<FakeWharfenService> m_fake;
};

// The longest gap between the ticks of a 10 ms timer on this thread.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_clock.restart();
            if (gap > m_longest)
                m_longestAt = m_since.elapsed() - gap;
            m_longest = std::max(m_longest, gap);
        });
    }
    // When the longest gap began, in ms since start().
    qint64 longestAt() const { return m_longestAt; }
    void start()
    {
        m_longest = 0;
        m_longestAt = 0;
        m_since.start();
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        // The gap since the last tick counts too, with its start: work done
        // in the event that ended the sync has no tick after it.
        const qint64 last = m_clock.elapsed();
        if (last > m_longest) {
            m_longest = last;
            m_longestAt = m_since.elapsed() - last;
        }
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    qint64 m_longestAt = 0;
};

// Runs the event loop, waiting for events as the application's own loop
// does, until `done` holds; it is asked every 50 ms. (processEvents with a
// time limit does not wait: it would spin the thread all along.)
void runEventsUntil(const std::function<bool()> &done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

int windowProbeFloor(QApplication &app)
{
    QWidget window;
    window.resize(1180, 760);
    window.show();
    QTimer::singleShot(500, &app, [] {
        std::printf("floor_mb %.1f\n", windowProbePeakMb());
        QCoreApplication::quit();
    });
    return app.exec();
}

// The start screen's placeholder, floating tickets and all, in a window of
// the application's size, idle for `seconds`; beside it (the anchor) the
// same window with motion reduced, the tickets standing still. Prints the
// main thread's CPU per second of each: "tickets_cpu_ms_per_s <floating>
// still_cpu_ms_per_s <still> paints_per_s <floating>".
int windowProbeTickets(int seconds)
{
    auto idleCpu = [seconds](bool reduceMotion, int *paints) {
        appearance::Appearance::instance().forceReduceMotion(reduceMotion);
        QWidget window;
        window.resize(1180, 760);
        auto *placeholder = new shell::DetailPlaceholder(200, &window);
        placeholder->resize(window.size());
        window.show();
        QCoreApplication::processEvents();
        // Counts the stack's paints.
        struct PaintCounter : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++count;
                return false;
            }
        } counter;
        for (QWidget *child : placeholder->findChildren<QWidget *>()) {
            if (child->inherits("kippet::kit::TicketStack"))
                child->installEventFilter(&counter);
        }
        QElapsedTimer clock;
        clock.start();
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        runEventsUntil([&] { return clock.elapsed() >= seconds * 1000; });
        const double perSecond = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1e3 / (double(clock.elapsed()) / 1e3);
        if (paints)
            *paints = counter.count;
        return perSecond;
    };
    int paints = 0;
    const double floating = idleCpu(false, &paints);
    const double still = idleCpu(true, nullptr);
    std::printf("tickets_cpu_ms_per_s %.1f still_cpu_ms_per_s %.1f paints_per_s %.1f\n", floating, still,
                double(paints) / seconds);
    std::fflush(stdout);
    return 0;
}

int windowProbeSync(QApplication &app)
{
    QTemporaryDir folder;
    windowProbeLibrary(folder.filePath(QStringLiteral("library.store")));
    WindowProbeService service;
    const QString defaults = folder.filePath(QStringLiteral("defaults.ini"));
    QSettings(defaults, QSettings::IniFormat).setValue(KippetController::hasCompletedOnboardingKey, true);
    const auto settings = [defaults] { return std::make_unique<QSettings>(defaults, QSettings::IniFormat); };

    app::LaunchOptions launch;
    app::ApplicationOptions &options = launch.options;
    options.libraryPath = folder.filePath(QStringLiteral("library.store"));
    options.pluginsFolder = folder.filePath(QStringLiteral("no-plugins"));
    options.defaults = settings;
    options.composition.defaults = settings;
    FakeWharfenService &fake = service.fake();
    options.composition.api = [&fake] {
        auto client = std::make_unique<WharfenPromoAPI>(noRetryWait);
        fake.trust(*client);
        return client;
    };
    options.composition.signIn = std::make_shared<StoredSignIn>(fake.session());
    const QString offline = folder.filePath(QStringLiteral("OfflinePromos"));
    const QString icons = folder.filePath(QStringLiteral("Icons"));
    options.composition.syncDependencies = [offline, icons] {
        WharfenSyncDependencies dependencies;
        dependencies.offline = WharfenOfflineStore{offline, QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
        dependencies.iconStore = WharfenIconStore(icons);
        return dependencies;
    };
    options.composition.environment = [settings] {
        KippetControllerEnvironment environment;
        environment.settings = settings;
        return environment;
    };

    StallMeter meter;
    QElapsedTimer syncClock;
    const double syncCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::unique_ptr<app::KippetApplication> application = app::launchApplication(std::move(launch), nullptr, {});
    syncClock.start();
    timespec shownAt{};
    clock_gettime(CLOCK_MONOTONIC, &shownAt);
    meter.start();
    WharfenSyncController *sync = application->controller()->wharfen();
    const auto codes = [sync] {
        qint64 n = 0;
        for (const WharfenHandoff &handoff : sync->handoffs())
            n += handoff.codes.size();
        return n;
    };
    // The first full sync: every saved code is in.
    QElapsedTimer deadline;
    deadline.start();
    runEventsUntil([&] {
        return (codes() >= qint64(appCount) * offersPerApp * codesPerOffer && !sync->isWorking())
            || deadline.elapsed() >= 600000;
    });
    const qint64 syncStall = meter.stop();
    const double syncMainCpuMs = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - syncCpuBefore) * 1e3;
    const qint64 stallAt = meter.longestAt();
    const qint64 syncMs = syncClock.elapsed();
    if (sync->errorMessage())
        std::fprintf(stderr, "sync error: %s\n", qPrintable(*sync->errorMessage()));

    // As long again with the window idle.
    meter.start();
    QElapsedTimer idle;
    idle.start();
    const double idleCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    runEventsUntil([&] { return idle.elapsed() >= syncMs; });
    const double idleCpuMsPerS = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - idleCpuBefore) * 1e3 / (double(idle.elapsed()) / 1e3);
    const qint64 idleStall = meter.stop();
    std::printf("stall_ms %lld (from %lld ms) anchor_ms %lld sync_ms %lld codes %lld\n", (long long)syncStall,
                (long long)stallAt, (long long)idleStall, (long long)syncMs, (long long)codes());
    std::printf("sync_main_cpu_ms %.0f idle_main_cpu_ms_per_s %.1f\n", syncMainCpuMs, idleCpuMsPerS);
    // The stall's start on the monotonic clock, to find it in a profile
    // (perf record -k CLOCK_MONOTONIC).
    std::printf("stall_began_monotonic_s %.3f\n", double(shownAt.tv_sec) + double(shownAt.tv_nsec) / 1e9
                                                       + double(stallAt) / 1e3);
    // The first app's screen, with the staged imports of its 100,000 codes.
    const double peakBeforeApp = windowProbePeakMb();
    meter.start();
    const double openCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    timespec openedAt{};
    clock_gettime(CLOCK_MONOTONIC, &openedAt);
    application->controller()->setSelectedProductID(largeApp(0).id);
    QElapsedTimer opened;
    opened.start();
    runEventsUntil([&] { return opened.elapsed() >= 2000; });
    const qint64 openStall = meter.stop();
    std::printf("app_open_stall_ms %lld app_open_main_cpu_ms %.0f peak_before_app_mb %.1f\n", (long long)openStall,
                (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - openCpuBefore) * 1e3, peakBeforeApp);
    std::printf("app_open_began_monotonic_s %.3f\n", double(openedAt.tv_sec) + double(openedAt.tv_nsec) / 1e9);
    const double peak = windowProbePeakMb();
    // The publish sheet of one of those imports (50,000 codes), opened as a
    // click on its row on the app's screen opens it.
    auto *screen = application->mainWindow()->findChild<appscreen::AppScreen *>();
    PromoOffer *staged = screen ? screen->state()->stagedOffers().value(0) : nullptr;
    if (staged) {
        meter.start();
        const double sheetCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        timespec sheetAt{};
        clock_gettime(CLOCK_MONOTONIC, &sheetAt);
        screen->state()->publish(staged);
        opened.restart();
        runEventsUntil([&] { return opened.elapsed() >= 1500; });
        const qint64 sheetStall = meter.stop();
        QDialog *sheet = nullptr;
        for (QDialog *dialog : application->mainWindow()->findChildren<QDialog *>())
            if (dialog->isVisible())
                sheet = dialog;
        std::printf("publish_open_stall_ms %lld publish_open_main_cpu_ms %.0f shown %d peak_after_publish_mb %.1f\n",
                    (long long)sheetStall, (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - sheetCpuBefore) * 1e3,
                    sheet != nullptr, windowProbePeakMb());
        std::printf("publish_open_began_monotonic_s %.3f\n", double(sheetAt.tv_sec) + double(sheetAt.tv_nsec) / 1e9);
        if (sheet)
            sheet->close();
        opened.restart();
        runEventsUntil([&] { return opened.elapsed() >= 500; });
    } else {
        std::fprintf(stderr, "no staged import on the app's screen\n");
    }
    // The anchor: the second app's screen, the same size of workspace with
    // nothing staged for it, opened the same way.
    meter.start();
    const double anchorCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    application->controller()->setSelectedProductID(largeApp(1).id);
    opened.restart();
    runEventsUntil([&] { return opened.elapsed() >= 2000; });
    const qint64 anchorStall = meter.stop();
    std::printf("anchor_open_stall_ms %lld anchor_open_main_cpu_ms %.0f\n", (long long)anchorStall,
                (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - anchorCpuBefore) * 1e3);
    application.reset();

    QProcess floor;
    floor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("floor")});
    floor.waitForFinished(60000);
    const QByteArray out = floor.readAllStandardOutput().trimmed();
    std::printf("peak_rss_mb %.1f %s\n", peak, out.constData());
    std::fflush(stdout);
    (void)app;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::setApplicationIdentity();
    const QStringList arguments = QApplication::arguments();
    if (arguments.value(1) == QStringLiteral("floor"))
        return windowProbeFloor(app);
    if (arguments.value(1) == QStringLiteral("sync"))
        return windowProbeSync(app);
    if (arguments.value(1) == QStringLiteral("tickets"))
        return windowProbeTickets(qMax(1, arguments.value(2, QStringLiteral("5")).toInt()));
    std::fprintf(stderr, "usage: kippet_window_probe sync | tickets [seconds]\n");
    return 1;
}
