#pragma once

// Runs a coroutine task to its end from a test (a nested event loop) and
// hands back its result, or rethrows its exception:
//
//   auto session = kippet::testsupport::await(client.signIn());
//   auto error = kippet::testsupport::awaitError<MemberAuthError>(client.signIn());
//
// A task that has not finished after the time-out ends the test process
// (qFatal), since its frame still refers to the caller's locals.

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace kippet::testsupport {

template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        qFatal("a task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The error of type E that the task fails with; fails the test process when
// it succeeds or fails otherwise (the caller's QCOMPARE then checks E).
template <class E, class T>
E awaitError(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    try {
        await(std::move(task), timeout);
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        qFatal("the task failed with another error: %s", e.what());
    }
    qFatal("the task succeeded where an error was expected");
}

} // namespace kippet::testsupport
