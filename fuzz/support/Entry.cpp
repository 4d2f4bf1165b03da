// The libFuzzer entry points of every target; the replay calls them too.

#include "fuzz/support/CpuTimeLimit.h"
#include "fuzz/support/FuzzTarget.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kippet::fuzz {

void fail(const char *what)
{
    std::fprintf(stderr, "==kippet-fuzz== check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Decoders warn about every damaged input; at millions of inputs that is
// only noise. Fatal messages still end the process.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

} // namespace kippet::fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(kippet::fuzz::quietMessages);
    static int argc = 1;
    static char name[] = "kippet-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    kippet::fuzz::CpuTimeLimit limit;
    kippet::fuzz::testOneInput(input);
    return 0;
}
