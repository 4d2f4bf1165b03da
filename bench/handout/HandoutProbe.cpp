// Opens and closes the hand-out sheet in a process of its own, over a
// workspace of 100,000 codes on this device (200 apps, 2,000 offers), and
// prints the main thread's longest block and its CPU for each:
// "<label> <longest block ns> <thread CPU ns>". "open" is the offer card's
// Show QR: one code prepared and saved, the sheet built, shown and painted
// on it; "close" is the sheet's Close, which forgets the batch (saved).
// Each follows its anchor in the same round: "anchor-open" opens the sheet
// on a batch prepared beforehand (nothing to save), "anchor-close" closes a
// sheet with nothing prepared (nothing to save). The block is the longest
// gap of a 1 ms timer from the click until the change is done.

#include "api/WharfenPromoAPI.h"
#include "bench/LargeWorkspace.h"
#include "kit/KippetButtons.h"
#include "views/appscreen/OfferCardState.h"
#include "views/handout/HandoutSheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

using namespace kippet;

namespace {

constexpr int rounds = 9;

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Runs `start` from the event loop, as a click would, and waits until
// `done`; prints the longest gap of a 1 ms timer meanwhile and the main
// thread's CPU.
void measure(const char *label, const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    bool started = false;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if ((started && done()) || clock.elapsed() > 60000)
            loop.quit();
    });
    const qint64 cpuBefore = threadCpuNs();
    ticks.start(1);
    QTimer::singleShot(0, [&] {
        start();
        started = true;
    });
    loop.exec();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    std::printf("%s %lld %lld\n", label, static_cast<long long>(longest),
                static_cast<long long>(threadCpuNs() - cpuBefore));
    std::fflush(stdout);
}

bool showsBatch(const QPointer<handout::HandoutSheet> &sheet)
{
    return sheet && sheet->isVisible() && sheet->copyButton() && sheet->copyButton()->isVisible();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    WharfenPromoAPI api;
    std::unique_ptr<WharfenSyncController> sync = bench::localController(api, folder);
    sync->setSession(bench::offlineSession());
    const WharfenOfflineSnapshot large = bench::largeSnapshot();
    sync->setProducts(large.products);
    sync->setHandoffs(large.handoffs);
    sync->setHasLoadedCatalog(true);
    // The account's snapshot is on disk before the first change.
    sync->persistOfflineState();

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Wharfen Kippet")));
    layout->addWidget(new kit::KippetActionButton(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise")));
    window.resize(1000, 800);
    window.show();
    QApplication::processEvents();

    const PromoProducts products = sync->products();
    for (int round = 0; round < rounds; ++round) {
        const WharfenPromoProduct &product = products[(round * 2) % products.size()];
        const WharfenPromoProduct &other = products[(round * 2 + 1) % products.size()];
        const WharfenPromoPool &offer = product.offers[0];
        const WharfenPromoPool &anchorOffer = other.offers[0];
        QPointer<handout::HandoutSheet> sheet;
        const auto openSheet = [&](const WharfenHandoff &handoff, const WharfenPromoProduct &app,
                                   const WharfenPromoPool &pool) {
            sheet = new handout::HandoutSheet(*sync, {handoff, app.name, pool.name, pool.details}, &window);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        };

        // The anchor: the sheet on a batch that stands already.
        const std::optional<WharfenHandoff> standing =
            sync->makePreparedHandout(sync->poolStock(other.id, anchorOffer.id), 1, false);
        if (!standing)
            return 1;
        measure(
            "anchor-open", [&] { openSheet(*standing, other, anchorOffer); }, [&] { return showsBatch(sheet); });
        sheet->reject();
        QApplication::processEvents();
        while (sync->preparedHandout(other.id, anchorOffer.id))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

        // Show QR on the offer card: prepared, saved, then the sheet opens.
        appscreen::OfferCardState card(*sync, product, offer);
        QObject::connect(&card, &appscreen::OfferCardState::qrRequested,
                         [&](const WharfenHandoff &handoff) { openSheet(handoff, product, offer); });
        measure("open", [&] { card.showQR(); }, [&] { return showsBatch(sheet); });
        measure(
            "close", [&] { sheet->reject(); }, [&] { return !sheet && !sync->preparedHandout(product.id, offer.id); });

        // The anchor: a sheet with nothing prepared closes with nothing to save.
        openSheet(sync->poolStock(other.id, anchorOffer.id), other, anchorOffer);
        QApplication::processEvents();
        measure(
            "anchor-close", [&] { sheet->reject(); }, [&] { return !sheet; });
    }
    return 0;
}
