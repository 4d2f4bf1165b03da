// Runs a fuzz target over saved inputs without the fuzzer, so that every
// input of a target's corpus (seeds and fixed findings alike) is a test.
//
//   fuzz_replay_<target> [--cpu-limit-ms=N] <file or folder>...
//
// Folders are read recursively, files in name order. Any finding ends the
// process as it would end the fuzzer; an empty corpus fails as well.

#include "fuzz/support/CpuTimeLimit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);

    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const char *const limitOption = "--cpu-limit-ms=";
        if (std::strncmp(argv[i], limitOption, std::strlen(limitOption)) == 0) {
            kippet::fuzz::setCpuTimeLimit(std::chrono::milliseconds(std::atoll(argv[i] + std::strlen(limitOption))));
            continue;
        }
        const fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            for (const auto &entry : fs::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }

    for (const fs::path &path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        kippet::fuzz::setCurrentInputName(path.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    kippet::fuzz::setCurrentInputName(nullptr);
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
