#pragma once

// Runs short blocking work (reading a chosen file, expanding an archive,
// parsing) on the application's thread pool and resumes the awaiting
// coroutine on its own thread with the result; the work's exception is
// rethrown there. Unlike onWorker (sync/SyncWorker.h) no thread is made per
// call.
//
// The work must not touch objects of the main thread; capture values. As
// with onWorker, make the task in a named variable before awaiting it
// (GCC 12 destroys a temporary inside co_await twice):
//
//   auto parsing = onWorkerPool([bytes, name] { return parse(bytes, name); });
//   CSVParseResult parsed = co_await std::move(parsing);

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kippet {

template <class Work, class Result = std::invoke_result_t<Work>>
QCoro::Task<Result> onWorkerPool(Work work)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->start();
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if constexpr (std::is_void_v<Result>) {
        co_await future;
    } else {
        Result result = co_await future;
        co_return result;
    }
}

} // namespace kippet
