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

WharfenPromoProduct probeApp()
{
    WharfenPromoProduct product;
    product.id = QStringLiteral("app-large");
    product.name = QStringLiteral("Large App");
    product.appStoreId = QStringLiteral("1400000000");
    product.type = QStringLiteral("app");
    product.status = QStringLiteral("active");
    for (int o = 0; o < probeOffers; ++o) {
        WharfenPromoPool offer;
        offer.id = QStringLiteral("offer-%1").arg(o);
        offer.name = QStringLiteral("Offer number %1").arg(o);
        offer.enabled = true;
        offer.summary.total = 5000;
        offer.summary.available = 4000 - o;
        WharfenPromoDetails details;
        details.productKind = QStringLiteral("app");
        details.codeKind = QStringLiteral("oneTime");
        details.environment = o % 10 == 0 ? QStringLiteral("sandbox") : QStringLiteral("production");
        details.expiresOn = QStringLiteral("2030-06-30");
        offer.details = details;
        product.offers.append(offer);
    }
    return product;
}

Handoffs probeHandoffs(const WharfenPromoProduct &product)
{
    Handoffs handoffs;
    int serial = 0;
    for (const WharfenPromoPool &offer : product.offers) {
        WharfenHandoff handoff;
        handoff.id = QStringLiteral("H-") + offer.id;
        handoff.productId = product.id;
        handoff.offerId = offer.id;
        handoff.state = QStringLiteral("reserved");
        for (int c = 0; c < probeCodesPerOffer; ++c, ++serial) {
            WharfenPromoCode code;
            code.id = QStringLiteral("9f1c2e4a-0b7d-4c35-9a61-%1").arg(serial, 12, 16, QLatin1Char('0'));
            code.code = QStringLiteral("K%1").arg(serial, 11, 36, QLatin1Char('0'));
            code.status = QStringLiteral("available");
            code.handoffState = c % 5 == 0 ? QStringLiteral("completed") : QStringLiteral("reserved");
            handoff.codes.append(code);
        }
        handoffs.append(handoff);
    }
    return handoffs;
}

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
    const WharfenPromoProduct product = probeApp();
    sync->setProducts({product});
    sync->setHandoffs(probeHandoffs(product));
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
