// Opens one app's screen in a process of its own and prints how long each
// opening took on the main thread ("open <nanoseconds>"), from building the
// screen to its first paint done, the cards of what shows built. The app
// has 100 offers; this device holds 100,000 of their codes. The benchmark
// bench_appscreen.cpp runs it.

#include "api/WharfenPromoAPI.h"
#include "bench/LargeWorkspace.h"
#include "kit/KippetButtons.h"
#include "views/appscreen/AppScreen.h"
#include "views/controller/KippetController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

using namespace kippet;

namespace {

constexpr int probeOffers = 100;
constexpr int probeCodesPerOffer = 1000;
constexpr int probeOpenings = 9;

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    WharfenPromoAPI api;
    std::unique_ptr<WharfenSyncController> sync = bench::localController(api, folder);
    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("token");
    session.baseURL = QUrl(QStringLiteral("https://127.0.0.1:9"));
    session.identity = {QStringLiteral("mem_1"), QStringLiteral("ws_1")};
    sync->setSession(session);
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
    for (int i = 0; i < probeOpenings; ++i) {
        QElapsedTimer timer;
        timer.start();
        QWidget *screen = appscreen::AppScreen::forProduct(&controller, product.id, nullptr, {});
        screen->resize(1000, 800);
        screen->show();
        // Layout and the first paint.
        QApplication::processEvents();
        screen->repaint();
        const qint64 elapsed = timer.nsecsElapsed();
        std::printf("open %lld\n", static_cast<long long>(elapsed));
        std::fflush(stdout);
        delete screen;
        QApplication::processEvents();
    }
    return 0;
}
