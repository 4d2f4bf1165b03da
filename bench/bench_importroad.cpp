// The whole import road of the window controller: one 4 MiB ZIP holding
// eight exports, dropped into the queue, read, expanded, parsed, drafted and
// committed one export at a time into an on-disk library that already holds
// 100,000 published codes, opened afresh as after a restart; each publish
// sheet is closed at once. Besides the time it reports the longest the main
// thread was blocked: the largest gap between two ticks of a 10 ms timer
// during the import. The same road into an empty library is the anchor of
// that block.

#include "api/WharfenPromoAPI.h"
#include "bench/BenchExports.h"
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <zip.h>

namespace {

using namespace kippet;

constexpr int exportCount = 8;
constexpr int libraryOffers = 4;

QCoreApplication &application()
{
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does.
    // Only one instance may exist, hence the check for one made elsewhere.
    static int argc = 1;
    static char name[] = "kippet_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

// Eight exports stored without compression, the archive just under the
// 4 MiB read limit.
QByteArray writeArchive(const QString &path)
{
    // With a limit of 4,194,304 bytes, each export gets (4,194,304 - 4,096) / 8 = 523,776 bytes.
    // The 4,096 leave room for the ZIP headers and directory.
    const qsizetype budget = (PromoCSVParser::maximumBytes - 4096) / exportCount;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("cannot create the archive");
    // libzip does not copy these buffers and reads them only in zip_close, so they must stay alive
    // until then. The 0 passed to zip_source_buffer leaves their ownership here.
    QList<QByteArray> keep;
    for (int i = 0; i < exportCount; ++i) {
        keep.append(bench::makeExport(budget, quint32(100 + i)));
        const QByteArray name = "OfferCodeOneTimeUseCodes_67432109" + QByteArray::number(80 + i) + ".csv";
        zip_source_t *source = zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            qFatal("cannot add an export");
        // Stored entries take as many bytes as the exports themselves, which is what makes the
        // budget above hold.
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The archive is written to disk here; reading the file earlier would not find the entries.
    if (zip_close(archive) != 0)
        qFatal("cannot write the archive");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the archive back");
    return file.readAll();
}

memberauth::WharfenMemberSession benchSession()
{
    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("token");
    session.baseURL = QUrl(QStringLiteral("https://127.0.0.1:1"));
    // The same ids that fillLibrary writes into its offers as publisher, so those offers belong to
    // this session's member.
    session.identity = {QStringLiteral("member-1"), QStringLiteral("workspace-1")};
    return session;
}

// The codes in four offers, published by the member.
void fillLibrary(store::ModelContext *context, const QString &scope, int libraryCodes)
{
    // An argument of 0 leaves the library empty, for the anchor run.
    if (libraryCodes == 0)
        return;
    for (int o = 0; o < libraryOffers; ++o) {
        CSVParseResult parsed;
        for (int i = 0; i < libraryCodes / libraryOffers; ++i) {
            // The offer digit keeps the four sets apart: offer 2, code 35 becomes L2000000000Z.
            const QString code = QStringLiteral("L%1%2").arg(o).arg(i, 10, 36, QLatin1Char('0')).toUpper();
            // The number equals the product's appStoreId in the benchmark below.
            parsed.codes.append({code, std::nullopt, QStringLiteral("1534712345")});
        }
        const QString name = QStringLiteral("earlier-%1.csv").arg(o);
        const ImportSummary summary = importReviewedCodes(parsed, name, context, std::nullopt, scope, name);
        // The summary gives only the offer's identity, so the object is looked up among all offers
        // to mark it as published.
        for (PromoOffer *offer : context->fetch<PromoOffer>()) {
            if (offer->identity() == summary.offerIdentities.value(0)) {
                offer->setPublishedWorkspaceID(QStringLiteral("workspace-1"));
                offer->setPublishedMemberID(QStringLiteral("member-1"));
                offer->setPublishedProductID(QStringLiteral("p1"));
                offer->setPublishedOfferID(QStringLiteral("offer-1"));
            }
        }
        context->save();
    }
}

void BM_ImportRoadOfArchive(benchmark::State &state)
{
    // The timer and the event loop below need an application object.
    application();
    const int libraryCodes = int(state.range(0));
    double longestBlockMs = 0;
    double committed = 0;
    double archiveBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QStringLiteral("exports.zip"));
        archiveBytes = double(writeArchive(archivePath).size());
        auto container = store::ModelContainer::open(librarySchema(), dir.filePath(QStringLiteral("Library.store")));
        store::ModelContext *context = container->mainContext();

        WharfenPromoAPI api;
        // The dependencies hold a plain pointer to api, and the window gets one to sync. The order
        // of declaration destroys the window first, then sync, then api.
        WharfenSyncDependencies dependencies;
        dependencies.api = &api;
        dependencies.offline = WharfenOfflineStore{dir.filePath(QStringLiteral("Offline")), QStringLiteral("device")};
        WharfenSyncController sync(std::move(dependencies));
        sync.setSession(benchSession());
        WharfenPromoProduct product;
        product.id = QStringLiteral("p1");
        product.name = QStringLiteral("Bench App");
        product.appStoreId = QStringLiteral("1534712345");
        sync.setProducts({product});
        sync.setHasLoadedCatalog(true);

        QSettings defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        KippetControllerEnvironment environment;
        const QString reviewPath = dir.filePath(QStringLiteral("review.ini"));
        environment.settings = [reviewPath] { return std::make_unique<QSettings>(reviewPath, QSettings::IniFormat); };
        KippetController window(defaults, &sync, {}, environment);
        fillLibrary(context, *window.accountScope(), libraryCodes);
        // Nothing of the library in memory, as after a restart.
        container.reset();
        // The old container is closed before this opens the same file. Its context pointer is
        // invalid from then until the next line replaces it.
        container = store::ModelContainer::open(librarySchema(), dir.filePath(QStringLiteral("Library.store")));
        context = container->mainContext();
        const qsizetype codesBefore = libraryCodes;

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // Ticks cannot arrive while the main thread is busy, so a block shows up as a long gap. An
        // idle thread still gives gaps of about 10 ms, the floor of this measure.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QEventLoop loop;
        bool done = false;
        // The coroutine reaches its captures through this lambda object, so the lambda must
        // outlive the run and is kept in a named variable.
        auto road = [&]() -> QCoro::Task<void> {
            const ImportFiles files = KippetController::importFiles({QUrl::fromLocalFile(archivePath)});
            co_await window.enqueueImportFiles(files, context, false);
            // An export waiting at its publish sheet is finished before the next is looked for;
            // the loop ends when none is waiting.
            while (window.importedOfferToPublish())
                co_await window.finishReview(context);
            done = true;
            loop.quit();
        };
        state.ResumeTiming();

        ticker.start();
        sinceTick.start();
        auto running = road();
        // If the road finished without suspending, quit was called before the loop ran and had no
        // effect; exec would then wait forever.
        if (!done)
            loop.exec();
        // Adds the stretch from the last tick to the end, which no tick has measured. If no tick
        // came at all, it is the whole run.
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        ticker.stop();

        state.PauseTiming();
        if (window.importError())
            state.SkipWithError(window.importError()->toUtf8().constData());
        committed = double(context->fetch<OfferCode>().size() - codesBefore);
        // The block is the worst over the iterations, while the other counters hold the values of
        // the last one.
        longestBlockMs = std::max(longestBlockMs, double(longestGap) / 1e6);
        state.ResumeTiming();
    }
    state.counters["archiveBytes"] = archiveBytes;
    state.counters["codesCommitted"] = committed;
    state.counters["libraryCodes"] = libraryCodes;
    state.counters["mainThreadLongestBlockMs"] = longestBlockMs;
}
BENCHMARK(BM_ImportRoadOfArchive)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
