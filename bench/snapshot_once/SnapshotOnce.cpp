// Loads one offline snapshot in a fresh process and prints the peak resident
// memory it took beyond the resident size before the load (MB) and the
// seconds it took:
//   kippet_snapshot_once ROOT DEVICE_ID MEMBER_ID WORKSPACE_ID
// Given a fifth argument, a folder, it then writes what it loaded there, the
// process's first write, and prints the seconds that took instead of the
// load's.

#include "sync/WharfenOfflineStore.h"
#include "sync/records/OfflineSnapshot.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: kippet_snapshot_once ROOT DEVICE_ID MEMBER_ID WORKSPACE_ID [WRITE_ROOT]\n");
        return 2;
    }
    const kippet::WharfenOfflineStore store{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])};
    const double before = residentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = store.load(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!loaded)
        return 1;
    if (argc == 6) {
        const kippet::WharfenOfflineStore target{QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[2])};
        const auto writeStart = std::chrono::steady_clock::now();
        target.save(*loaded, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        spent = std::chrono::steady_clock::now() - writeStart;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f %.6f\n", (double(usage.ru_maxrss) - before) / 1024.0, spent.count());
    return 0;
}
