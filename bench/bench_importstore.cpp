// Committing one large code file into the library: into an empty on-disk
// library, and the same file again (every code already stored).

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace kippet;

constexpr int codeCount = 50'000;

CSVParseResult largeFile()
{
    CSVParseResult parsed;
    parsed.codes.reserve(codeCount);
    for (int i = 0; i < codeCount; ++i) {
        const QString code = QStringLiteral("K%1").arg(i, 11, 36, QLatin1Char('0')).toUpper();
        parsed.codes.append({code, QStringLiteral("https://apps.example.com/redeem?ctx=offercodes&id=1234567890&code=") + code,
                             QStringLiteral("1234567890")});
    }
    parsed.offerID = QStringLiteral("6743210987");
    parsed.skippedHeaders = 1;
    return parsed;
}

const QString filename = QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv");
const QString scope = QStringLiteral("workspace-1:member-1");

void BM_ImportIntoEmptyLibrary(benchmark::State &state)
{
    const CSVParseResult parsed = largeFile();
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Library.store"));
        auto container = store::ModelContainer::open(librarySchema(), path);
        state.ResumeTiming();
        const ImportSummary summary = importReviewedCodes(parsed, filename, container->mainContext(), std::nullopt, scope);
        state.PauseTiming();
        if (summary.added != codeCount)
            state.SkipWithError("not every code was added");
        container.reset();
        bytes = double(QFileInfo(path).size());
        state.ResumeTiming();
    }
    state.counters["databaseBytes"] = bytes;
    state.counters["codes"] = codeCount;
}
BENCHMARK(BM_ImportIntoEmptyLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReimportSameFile(benchmark::State &state)
{
    const CSVParseResult parsed = largeFile();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Library.store"));
    {
        auto container = store::ModelContainer::open(librarySchema(), path);
        importReviewedCodes(parsed, filename, container->mainContext(), std::nullopt, scope);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto container = store::ModelContainer::open(librarySchema(), path);
        state.ResumeTiming();
        const ImportSummary summary = importReviewedCodes(parsed, filename, container->mainContext(), std::nullopt, scope);
        state.PauseTiming();
        if (summary.added != 0 || summary.skippedExisting != codeCount)
            state.SkipWithError("the file was not recognised as imported");
        container.reset();
        state.ResumeTiming();
    }
    state.counters["databaseBytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_ReimportSameFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

constexpr int appCodeCount = 100'000;

// A library file holding one app with one offer of appCodeCount codes, made
// once per run.
QString libraryWithLargeApp(QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("Large.store"));
    CSVParseResult parsed;
    parsed.codes.reserve(appCodeCount);
    for (int i = 0; i < appCodeCount; ++i)
        parsed.codes.append({QStringLiteral("L%1").arg(i, 11, 10, QLatin1Char('0')), std::nullopt, QStringLiteral("1234567890")});
    auto container = store::ModelContainer::open(librarySchema(), path);
    importReviewedCodes(parsed, filename, container->mainContext(), std::nullopt, scope);
    return path;
}

void BM_DeleteAppWithCodes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString original = libraryWithLargeApp(dir);
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = dir.filePath(QStringLiteral("Copy.store"));
        QFile::remove(path);
        QFile::copy(original, path);
        auto container = store::ModelContainer::open(librarySchema(), path);
        store::ModelContext *context = container->mainContext();
        CataloguedApp *app = context->fetch<CataloguedApp>().value(0);
        state.ResumeTiming();
        context->deleteObject(app);
        context->save();
        state.PauseTiming();
        if (!context->fetch<OfferCode>({}).isEmpty())
            state.SkipWithError("codes were left behind");
        container.reset();
        state.ResumeTiming();
    }
    state.counters["codes"] = appCodeCount;
}
BENCHMARK(BM_DeleteAppWithCodes)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the codes of an app whose code objects are already in memory.
void BM_FetchLoadedCodesOfApp(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = libraryWithLargeApp(dir);
    auto container = store::ModelContainer::open(librarySchema(), path);
    store::ModelContext *context = container->mainContext();
    CataloguedApp *app = context->fetch<CataloguedApp>().value(0);
    context->fetch<OfferCode>({});
    const store::FetchDescriptor ofApp{store::Predicate::relatedTo(QStringLiteral("app"), app)};
    for (auto _ : state) {
        const QList<OfferCode *> codes = context->fetch<OfferCode>(ofApp);
        if (codes.size() != appCodeCount)
            state.SkipWithError("not every code was read");
        benchmark::DoNotOptimize(codes);
    }
    state.counters["codes"] = appCodeCount;
}
BENCHMARK(BM_FetchLoadedCodesOfApp)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
