// Throughput of the import road after the file read: ZIP extraction and the
// code-file parse, on exports as large as the 4 MiB limit allows; and the
// first parse in a fresh process, next to Python's csv module on the same
// file.

#include "library/import/ArchiveReader.h"
#include "library/import/PromoCSVParser.h"

#include "bench/BenchExports.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <zip.h>

#include <algorithm>
#include <vector>

using namespace kippet;
using kippet::bench::makeExport;

namespace {

constexpr qsizetype limit = PromoCSVParser::maximumBytes;

QByteArray makeArchive(const QList<QByteArray> &files, bool compressed)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("exports.zip")));
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray name = "OfferCodeOneTimeUseCodes_" + QByteArray::number(6'700'000'000 + i) + ".csv";
        zip_source_t *source = zip_source_buffer(archive, files[i].constData(), zip_uint64_t(files[i].size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (!compressed)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    QFile file(QFile::decodeName(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QList<QByteArray> severalExports(int count)
{
    QList<QByteArray> files;
    for (int i = 0; i < count; ++i)
        files.append(makeExport(limit / count, quint32(100 + i)));
    return files;
}

void parseBytes(benchmark::State &state, const QByteArray &data)
{
    qsizetype codes = 0;
    for (auto _ : state) {
        const CSVParseResult result = PromoCSVParser::parse(data, QStringLiteral("OfferCodeOneTimeUseCodes_6700000000.csv"));
        codes = result.codes.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    state.counters["codes"] = double(codes);
}

void BM_ParseOneTimeCodeExport(benchmark::State &state)
{
    parseBytes(state, makeExport(limit, 1));
}
BENCHMARK(BM_ParseOneTimeCodeExport)->Unit(benchmark::kMillisecond);

// Text beyond ASCII: an accented offer name with an emoji in every row.
void BM_ParseExportWithNonAsciiNames(benchmark::State &state)
{
    parseBytes(state, makeExport(limit, 2, QStringLiteral("Prämie für den Sommer – Café 🌞").toUtf8()));
}
BENCHMARK(BM_ParseExportWithNonAsciiNames)->Unit(benchmark::kMillisecond);

void BM_ParseFrozenText(benchmark::State &state)
{
    const QString text = QString::fromUtf8(makeExport(limit, 3));
    for (auto _ : state)
        benchmark::DoNotOptimize(PromoCSVParser::parse(text, QStringLiteral("frozen.csv")));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseFrozenText)->Unit(benchmark::kMillisecond);

void extractArchive(benchmark::State &state, bool compressed, bool parse)
{
    const QList<QByteArray> exports = severalExports(8);
    qsizetype content = 0;
    for (const QByteArray &file : exports)
        content += file.size();
    const QByteArray archive = makeArchive(exports, compressed);
    for (auto _ : state) {
        const QList<KippetImportFile> files = KippetArchiveReader::codeFiles(archive);
        if (parse) {
            for (const KippetImportFile &file : files)
                benchmark::DoNotOptimize(PromoCSVParser::parse(file.data, file.filename));
        }
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(state.iterations() * content);
    state.counters["archiveBytes"] = double(archive.size());
}

void BM_ExtractDeflatedArchive(benchmark::State &state) { extractArchive(state, true, false); }
BENCHMARK(BM_ExtractDeflatedArchive)->Unit(benchmark::kMillisecond);

void BM_ExtractStoredArchive(benchmark::State &state) { extractArchive(state, false, false); }
BENCHMARK(BM_ExtractStoredArchive)->Unit(benchmark::kMillisecond);

void BM_ExtractAndParseArchive(benchmark::State &state) { extractArchive(state, true, true); }
BENCHMARK(BM_ExtractAndParseArchive)->Unit(benchmark::kMillisecond);

// Runs a child that parses the file once and reports "first_ms=... warm_ms=..."
// with the CPU times beside them; the counters are the medians of the runs.
void childParse(benchmark::State &state, const QString &program, const QStringList &arguments)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OfferCodeOneTimeUseCodes_6700000000.csv"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(makeExport(limit, 1));
    }
    std::vector<double> warm;
    std::vector<double> firstCpu;
    std::vector<double> warmCpu;
    for (auto _ : state) {
        QProcess child;
        child.start(program, arguments + QStringList{path, QStringLiteral("10")});
        if (!child.waitForFinished(60'000) || child.exitCode() != 0) {
            state.SkipWithError("the child failed");
            break;
        }
        double first = 0;
        for (const QByteArray &field : child.readAllStandardOutput().trimmed().split(' ')) {
            if (field.startsWith("first_ms="))
                first = field.mid(9).toDouble();
            else if (field.startsWith("warm_ms="))
                warm.push_back(field.mid(8).toDouble());
            else if (field.startsWith("first_cpu_ms="))
                firstCpu.push_back(field.mid(13).toDouble());
            else if (field.startsWith("warm_cpu_ms="))
                warmCpu.push_back(field.mid(12).toDouble());
        }
        state.SetIterationTime(first / 1000.0);
    }
    // Medians of the runs; the CPU times are the ones a busy machine does
    // not inflate.
    auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["warm_ms"] = median(warm);
    state.counters["first_cpu_ms"] = median(firstCpu);
    state.counters["warm_cpu_ms"] = median(warmCpu);
}

// The first parse of a 4 MiB export in a process that has parsed nothing yet,
// the file read as the application reads it.
void BM_FirstParseInFreshProcess(benchmark::State &state)
{
    childParse(state, QStringLiteral(KIPPET_PARSE_ONCE), {});
}
BENCHMARK(BM_FirstParseInFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same file through Python's csv module, for comparison.
void BM_PythonCsvModuleFirstParse(benchmark::State &state)
{
    childParse(state, QStringLiteral("python3"), {QStringLiteral(KIPPET_PYTHON_CSV)});
}
BENCHMARK(BM_PythonCsvModuleFirstParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
