#pragma once

// Runs blocking work (file reads, parsing, Secret Service calls) on a
// thread of its own and resumes the awaiting coroutine on its own thread
// once the work is done; the work's exception is rethrown there.
//
// The work must not touch objects of the main thread; capture values.
//
// GCC 12 destroys a temporary that appears inside a co_await expression
// twice (a lambda with captures passed straight to onWorker is one), which
// corrupts reference counts. Make the task in a named variable first:
//
//   auto reading = onWorker([path] { return readFile(path); });
//   QByteArray bytes = co_await std::move(reading);

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>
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
    // The future is watched from the awaiting thread, so the coroutine
    // resumes there, never on the worker.
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    std::unique_ptr<QThread> thread(QThread::create([promise = std::move(promise), work = std::move(work)]() mutable {
        promise.start();
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }));
    thread->start();
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    try {
        if constexpr (std::is_void_v<Result>)
            co_await future;
        else
            result = co_await future;
    } catch (...) {
        error = std::current_exception();
    }
    thread->wait();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*result);
}

} // namespace kippet
