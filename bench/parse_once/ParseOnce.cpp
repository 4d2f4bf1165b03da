// Parses one code file in a fresh process: the first parse, with every
// buffer still to be allocated, then a number of warm parses of the same
// bytes. Prints wall and CPU milliseconds and the page faults of the first
// parse and of the median warm one:
//   first_ms=... warm_ms=... first_cpu_ms=... warm_cpu_ms=... first_faults=... warm_faults=... codes=...
//
//   kippet_parse_once [--plain-read] FILE [WARM_RUNS]
//
// The file is read as the application reads it (KippetImportFileReader);
// with --plain-read, by QFile::readAll, whose buffer the parse is the first
// to touch from the program itself.

#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

using namespace kippet;

namespace {

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    long faults = 0;
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

Run parseOnce(const QByteArray &data, qsizetype &codes)
{
    const long faults = minorFaults();
    const double cpu = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const CSVParseResult result = PromoCSVParser::parse(data, QStringLiteral("OfferCodeOneTimeUseCodes_6700000000.csv"));
    const auto end = std::chrono::steady_clock::now();
    Run run{std::chrono::duration<double, std::milli>(end - start).count(), threadCpuMs() - cpu, minorFaults() - faults};
    codes = result.codes.size();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const bool plainRead = argc > 1 && std::strcmp(argv[1], "--plain-read") == 0;
    if (plainRead) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--plain-read] FILE [WARM_RUNS]\n", argv[0]);
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    QByteArray data;
    try {
        if (plainRead) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot open");
            data = file.readAll();
        } else {
            data = KippetImportFileReader().read(QUrl::fromLocalFile(path), PromoCSVParser::maximumBytes);
        }
    } catch (const std::exception &) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int warmRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    qsizetype codes = 0;
    const Run first = parseOnce(data, codes);
    std::vector<Run> warm;
    for (int i = 0; i < warmRuns; ++i)
        warm.push_back(parseOnce(data, codes));
    std::sort(warm.begin(), warm.end(), [](const Run &a, const Run &b) { return a.wallMs < b.wallMs; });
    const Run &median = warm[warm.size() / 2];
    std::printf("first_ms=%.3f warm_ms=%.3f first_cpu_ms=%.3f warm_cpu_ms=%.3f first_faults=%ld warm_faults=%ld codes=%lld\n",
                first.wallMs, median.wallMs, first.cpuMs, median.cpuMs, first.faults, median.faults,
                static_cast<long long>(codes));
    return 0;
}
