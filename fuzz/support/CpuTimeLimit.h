#pragma once

// A limit on the CPU time that one input may take. The timer counts the
// process's own CPU time, so a busy machine does not turn a quick input into
// a finding; when it runs out the process aborts with a message, which the
// fuzzer records as a finding with its input, and which fails a replay.

#include <chrono>

namespace kippet::fuzz {

// The limit of each input: one second unless set otherwise.
void setCpuTimeLimit(std::chrono::milliseconds limit);

// Names the input in the message when the time runs out (a replay sets it;
// the fuzzer names the input by itself).
void setCurrentInputName(const char *name);

// Arms the limit for the lifetime of the object.
class CpuTimeLimit {
public:
    CpuTimeLimit();
    ~CpuTimeLimit();
    CpuTimeLimit(const CpuTimeLimit &) = delete;
    CpuTimeLimit &operator=(const CpuTimeLimit &) = delete;
};

} // namespace kippet::fuzz
