#pragma once

// What the benchmarks that run the client against a service on a thread of
// its own share: the clocks that tell their CPU time apart, the application
// object their event loops need, and a retry wait that does not wait.

#include "platform/async/Cancellation.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <ctime>
#include <utility>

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

// A thread of its own for a service, so that its CPU time is told apart
// from the client's. What lives there is made, used and dropped through
// run(), which waits for the thread.
class ServiceThreadContext {
public:
    ServiceThreadContext()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~ServiceThreadContext()
    {
        m_thread.quit();
        m_thread.wait();
    }

    template <typename Work>
    void run(Work &&work)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    }
    // CPU seconds the thread has used.
    double cpu()
    {
        double seconds = 0;
        run([&] { seconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID); });
        return seconds;
    }

private:
    QThread m_thread;
    QObject m_context;
};

} // namespace kippet::bench
