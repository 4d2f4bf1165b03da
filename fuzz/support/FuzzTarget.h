#pragma once

// One fuzz target: a file of fuzz/targets defines testOneInput(), which
// hands the input to the code that reads such bytes from outside and checks
// what must hold of the result. Anything that escapes it (a sanitizer
// report, an unexpected exception, a failed check, an input that takes over
// its CPU time) is a finding.
//
// The same file builds two ways: with clang and libFuzzer (scripts/fuzz.sh),
// and with the project's compiler into a replay of its checked-in corpus
// that runs with the tests (fuzz/support/ReplayMain.cpp).

#include <QByteArray>

namespace kippet::fuzz {

// Defined by each target.
void testOneInput(const QByteArray &input);

// Ends the process with the message: a finding, like a sanitizer report.
[[noreturn]] void fail(const char *what);

inline void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

} // namespace kippet::fuzz
