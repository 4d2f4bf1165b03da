/*
 * Ends the process when one input uses too much CPU time: constructing a CpuTimeLimit starts a
 * profiling timer, whose SIGPROF handler prints the input's name, if set, and aborts.
 */
#include "fuzz/support/CpuTimeLimit.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/time.h>
#include <unistd.h>

namespace kippet::fuzz {

namespace {

std::chrono::milliseconds g_limit{1000};
const char *volatile g_inputName = nullptr;

// Calls write() directly because stdio is not async-signal-safe and this runs inside the signal
// handler.
void writeOut(const char *text)
{
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onTimeOut(int)
{
    writeOut("==kippet-fuzz== an input took over its CPU time limit");
    if (const char *name = g_inputName) {
        writeOut(": ");
        writeOut(name);
    }
    writeOut("\n");
    std::abort();
}

void arm(std::chrono::milliseconds limit)
{
    itimerval timer{};
    // For example, 1500 ms becomes 1 s plus 500000 µs; a limit of 0 leaves both fields zero, which
    // disarms the timer.
    timer.it_value.tv_sec = limit.count() / 1000;
    timer.it_value.tv_usec = (limit.count() % 1000) * 1000;
    ::setitimer(ITIMER_PROF, &timer, nullptr);
}

} // namespace

void setCpuTimeLimit(std::chrono::milliseconds limit)
{
    g_limit = limit;
}

void setCurrentInputName(const char *name)
{
    // Only the pointer is kept, so the string must stay alive until the name is replaced or
    // cleared.
    g_inputName = name;
}

CpuTimeLimit::CpuTimeLimit()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onTimeOut;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGPROF, &action, nullptr) == 0;
    }();
    (void)installed;
    arm(g_limit);
}

CpuTimeLimit::~CpuTimeLimit()
{
    arm(std::chrono::milliseconds(0));
}

} // namespace kippet::fuzz
