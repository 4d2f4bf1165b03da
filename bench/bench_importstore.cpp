// Committing one large code file into the library: into an empty on-disk
// library, and the same file again (every code already stored); beside it,
// the sqlite3 program's .import of the same rows. Deleting an app with all
// its codes, beside SQLite's own cascade; reading an app's codes already in
// memory, beside a loop over those objects.

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/store/Database.h"
#include "platform/store/ModelContainer.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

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

// Runs the sqlite3 program on the file with the given commands; false when it
// cannot be run or fails.
bool runSqlite3(const QString &database, const QStringList &commands, QByteArray *output = nullptr)
{
    QProcess sqlite;
    QStringList arguments{QStringLiteral("-batch"), QStringLiteral("-bail")};
    for (const QString &command : commands)
        arguments << QStringLiteral("-cmd") << command;
    arguments << database << QStringLiteral(".quit");
    sqlite.start(QStringLiteral("sqlite3"), arguments);
    if (!sqlite.waitForFinished(120'000) || sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0)
        return false;
    if (output)
        *output = sqlite.readAllStandardOutput();
    return true;
}

// CPU milliseconds (user and system) that the finished child processes used.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The anchor of the commit: the sqlite3 program reads the very rows that the
// commit stores (as CSV) into an empty library, the same table with the same
// columns and indexes, in one process run (start-up included). Its CPU time
// is reported beside the wall time, to set against the CPU column of the
// commit on a busy machine.
void BM_Sqlite3ImportOfSameRows(benchmark::State &state)
{
    const CSVParseResult parsed = largeFile();
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Source.store"));
    const QString rows = dir.filePath(QStringLiteral("rows.csv"));
    {
        auto container = store::ModelContainer::open(librarySchema(), source);
        importReviewedCodes(parsed, filename, container->mainContext(), std::nullopt, scope);
    }
    if (!runSqlite3(source, {QStringLiteral(".mode csv"), QStringLiteral(".once ") + rows,
                             QStringLiteral("SELECT * FROM OfferCode")})) {
        state.SkipWithError("sqlite3 is not installed or failed");
        return;
    }
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = dir.filePath(QStringLiteral("Imported.store"));
        QFile::remove(path);
        store::ModelContainer::open(librarySchema(), path).reset();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = childrenCpuMs();
        const bool imported = runSqlite3(path, {QStringLiteral(".import --csv ") + rows + QStringLiteral(" OfferCode")});
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        cpuMs += childrenCpuMs() - cpuBefore;
        QByteArray count;
        if (!imported || !runSqlite3(path, {QStringLiteral("SELECT COUNT(*) FROM OfferCode")}, &count)
            || count.trimmed().toInt() != codeCount)
            state.SkipWithError("the rows were not imported");
        state.ResumeTiming();
    }
    state.counters["codes"] = codeCount;
    state.counters["sqlite3_cpu_ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_Sqlite3ImportOfSameRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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

// A copy of the library to change, in place of the last one.
QString freshCopy(const QTemporaryDir &dir, const QString &original)
{
    const QString path = dir.filePath(QStringLiteral("Copy.store"));
    QFile::remove(path);
    QFile::copy(original, path);
    return path;
}

void BM_DeleteAppWithCodes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString original = libraryWithLargeApp(dir);
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy(dir, original);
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

// The anchor of the deletion: SQLite deletes the app's row and its foreign
// keys cascade to the offer and the codes, in one transaction with the
// library's settings.
void BM_SqliteCascadeDeleteOfApp(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString original = libraryWithLargeApp(dir);
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy(dir, original);
        auto db = store::Database::open(path, false);
        db->exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
        state.ResumeTiming();
        db->exec(QStringLiteral("BEGIN IMMEDIATE"));
        db->exec(QStringLiteral("DELETE FROM \"CataloguedApp\" WHERE rowid = (SELECT MIN(rowid) FROM \"CataloguedApp\")"));
        db->exec(QStringLiteral("COMMIT"));
        state.PauseTiming();
        auto left = db->prepare(QStringLiteral("SELECT COUNT(*) FROM \"OfferCode\""));
        if (!left->step() || left->columnInt(0) != 0)
            state.SkipWithError("codes were left behind");
        left.reset();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["codes"] = appCodeCount;
}
BENCHMARK(BM_SqliteCascadeDeleteOfApp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the codes of an app whose code objects are already in memory, in
// a library reopened before, with the app read before its codes (argument
// 0) or after them (1). The first fetch is reported on its own
// (firstFetchMs); the iterations are the later ones.
void BM_FetchLoadedCodesOfApp(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = libraryWithLargeApp(dir);
    auto container = store::ModelContainer::open(librarySchema(), path);
    store::ModelContext *context = container->mainContext();
    CataloguedApp *app = nullptr;
    if (state.range(0) == 0) {
        app = context->fetch<CataloguedApp>().value(0);
        context->fetch<OfferCode>({});
    } else {
        context->fetch<OfferCode>({});
        app = context->fetch<CataloguedApp>().value(0);
    }
    const store::FetchDescriptor ofApp{store::Predicate::relatedTo(QStringLiteral("app"), app)};
    QElapsedTimer first;
    first.start();
    if (context->fetch<OfferCode>(ofApp).size() != appCodeCount)
        state.SkipWithError("not every code was read");
    state.counters["firstFetchMs"] = double(first.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        const QList<OfferCode *> codes = context->fetch<OfferCode>(ofApp);
        if (codes.size() != appCodeCount)
            state.SkipWithError("not every code was read");
        benchmark::DoNotOptimize(codes);
    }
    state.counters["codes"] = appCodeCount;
}
BENCHMARK(BM_FetchLoadedCodesOfApp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor of the fetch: a loop over the loaded code objects that keeps
// those of the app.
void BM_LoopOverLoadedCodesOfApp(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = libraryWithLargeApp(dir);
    auto container = store::ModelContainer::open(librarySchema(), path);
    store::ModelContext *context = container->mainContext();
    CataloguedApp *app = context->fetch<CataloguedApp>().value(0);
    const QList<OfferCode *> loaded = context->fetch<OfferCode>({});
    for (auto _ : state) {
        QList<OfferCode *> codes;
        for (OfferCode *code : loaded) {
            if (code->app() == app)
                codes.append(code);
        }
        if (codes.size() != appCodeCount)
            state.SkipWithError("not every code was read");
        benchmark::DoNotOptimize(codes);
    }
    state.counters["codes"] = appCodeCount;
}
BENCHMARK(BM_LoopOverLoadedCodesOfApp)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
