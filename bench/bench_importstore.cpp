// Committing one large code file into the library: into an empty on-disk
// library, and the same file again (every code already stored).

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"

#include <benchmark/benchmark.h>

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
