// Opens one app's screen in a process of its own and prints how long each
// opening took on the main thread, from building the screen to its first
// paint done, the cards of what shows built: "open <wall ns> <thread CPU ns>
// <resident bytes added>". The app has 100 offers; this device holds
// 100,000 of their codes, and the library on disk holds a staged import of
// another 100,000 unused codes for the app, reopened before the first
// opening as the window finds it after a restart. Each opening of that
// screen follows one of the same screen over an empty library ("anchor ..."
// in the same form), so that a loaded machine weighs on both alike. The
// benchmark bench_appscreen.cpp runs it.

#include "api/WharfenPromoAPI.h"
#include "bench/LargeWorkspace.h"
#include "kit/KippetButtons.h"
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "views/appscreen/AppScreen.h"
#include "views/controller/KippetController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QSettings>
#include <QTemporaryDir>

#include <QFile>

#include <cstdio>
#include <ctime>

using namespace kippet;

namespace {

constexpr int probeOffers = 100;
constexpr int probeCodesPerOffer = 1000;
constexpr int probeOpenings = 9;
constexpr int stagedCodes = 100'000;

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Resident bytes of the process now.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// A library file with one staged import of `codes` unused codes for the app,
// by the probe's member, not yet published.
void writeStagedLibrary(const QString &path, const QString &adamId, int codes)
{
    CSVParseResult parsed;
    parsed.codes.reserve(codes);
    for (int i = 0; i < codes; ++i) {
        const QString code = QStringLiteral("S%1").arg(i, 11, 36, QLatin1Char('0')).toUpper();
        parsed.codes.append({code, QStringLiteral("https://apps.example.com/redeem?ctx=offercodes&id=") + adamId
                                       + QStringLiteral("&code=") + code,
                             adamId});
    }
    parsed.offerID = QStringLiteral("6799999999");
    auto container = store::ModelContainer::open(librarySchema(), path);
    store::ModelContext *context = container->mainContext();
    importReviewedCodes(parsed, QStringLiteral("OfferCodeOneTimeUseCodes_6799999999.csv"), context, std::nullopt,
                        QStringLiteral("ws_1:mem_1"));
    for (PromoOffer *offer : context->fetch<PromoOffer>()) {
        offer->setStagedWorkspaceID(QStringLiteral("ws_1"));
        offer->setStagedMemberID(QStringLiteral("mem_1"));
    }
    context->save();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    WharfenPromoAPI api;
    std::unique_ptr<WharfenSyncController> sync = bench::localController(api, folder);
    sync->setSession(bench::offlineSession());
    // One app of the large workspace with 100 offers, 1,000 saved codes each.
    const WharfenPromoProduct product = bench::largeApp(0, probeOffers);
    Handoffs handoffs;
    int serial = 0;
    for (const WharfenPromoPool &offer : product.offers)
        handoffs.append(bench::largeHandoff(0, product, offer, serial, probeCodesPerOffer));
    sync->setProducts({product});
    sync->setHandoffs(handoffs);
    sync->setHasLoadedCatalog(true);
    QSettings defaults(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    KippetController controller(defaults, sync.get());

    // The window is up before an app is selected: a window with a label and
    // a kit button (text and symbol fonts loaded) shown first takes the
    // platform's own start-up out of the figures.
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Wharfen Kippet")));
        layout->addWidget(new kit::KippetActionButton(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise")));
        window.resize(1000, 800);
        window.show();
        QApplication::processEvents();
        window.repaint();
    }
    const QString stagedPath = folder.filePath(QStringLiteral("Staged.store"));
    writeStagedLibrary(stagedPath, product.appStoreId.value_or(QString()), stagedCodes);
    // Reopened: nothing of the import is left in memory.
    auto staged = store::ModelContainer::open(librarySchema(), stagedPath);
    auto empty = store::ModelContainer::open(librarySchema(), folder.filePath(QStringLiteral("Empty.store")));

    auto open = [&](const char *label, store::ModelContext *context) {
        const qint64 residentBefore = residentBytes();
        const qint64 cpuBefore = threadCpuNs();
        QElapsedTimer timer;
        timer.start();
        QWidget *screen = appscreen::AppScreen::forProduct(&controller, product.id, context, {});
        screen->resize(1000, 800);
        screen->show();
        // Layout and the first paint.
        QApplication::processEvents();
        screen->repaint();
        const qint64 elapsed = timer.nsecsElapsed();
        const qint64 cpu = threadCpuNs() - cpuBefore;
        const qint64 added = residentBytes() - residentBefore;
        // What the staged section says, so that a run shows the codes were there.
        if (auto *caption = screen->findChild<QLabel *>(QStringLiteral("stagedCaption")))
            std::fprintf(stderr, "%s staged: %s\n", label, qPrintable(caption->text()));
        std::printf("%s %lld %lld %lld\n", label, static_cast<long long>(elapsed), static_cast<long long>(cpu),
                    static_cast<long long>(added));
        std::fflush(stdout);
        delete screen;
        QApplication::processEvents();
    };
    for (int i = 0; i < probeOpenings; ++i) {
        open("anchor", empty->mainContext());
        open("open", staged->mainContext());
    }
    return 0;
}
