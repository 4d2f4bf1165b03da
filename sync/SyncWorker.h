#pragma once

// Runs blocking work (file reads, parsing, Secret Service calls) on a
// thread of its own and resumes the awaiting coroutine on its thread when
// the work is done; the work's exception is rethrown there.
//
//   QByteArray bytes = co_await onWorker([path] { return readFile(path); });
//
// The work must not touch objects of the main thread; capture values.

#include <QThread>

#include <qcoro/qcorothread.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kippet {

template <class Work, class Result = std::invoke_result_t<Work>>
QCoro::Task<Result> onWorker(Work work)
{
    // Shared with the thread, so that the thread never refers to a frame
    // that is gone.
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> thread(QThread::create([outcome, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                outcome->value = work();
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    thread->wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

} // namespace kippet
