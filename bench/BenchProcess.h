#pragma once

// What the benchmarks that run the client against a service on a thread of
// its own share: the clocks that tell their CPU time apart, the application
// object their event loops need, and a retry wait that does not wait.

#include "platform/async/Cancellation.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <ctime>

namespace kippet::bench {

// Seconds of CPU time on the given clock (process or thread).
inline double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "kippet_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

inline QCoro::Task<void> noRetryWait(std::chrono::milliseconds, CancellationToken)
{
    co_return;
}

} // namespace kippet::bench
