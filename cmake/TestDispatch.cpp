// main() of a folder's test program: the test files of tests/<folder> are
// linked into one executable, each registering its entry under its file's
// name (cmake/TestMain.h), and this runs the test the first argument names:
//
//   tests_<folder> tst_<name> [QtTest arguments...]
//
// The test sees the program name "<folder>_tst_<name>" in argv[0], so its
// application name, and the settings and data paths derived from it, stay
// its own. A test that starts its own program again (a child process) gets
// the same test: the name is passed on in the environment.

#include "TestRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kippet::testing {

namespace {

std::map<std::string, TestMain> &registry()
{
    static std::map<std::string, TestMain> tests;
    return tests;
}

const char *const nameVariable = "KIPPET_TEST_PROGRAM";

TestMain find(const char *name)
{
    if (!name)
        return nullptr;
    const auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

} // namespace

TestRegistration::TestRegistration(const char *sourceFile, TestMain main)
{
    std::string name = sourceFile;
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    registry()[name] = main;
}

} // namespace kippet::testing

int main(int argc, char **argv)
{
    using namespace kippet::testing;
    std::vector<char *> args(argv, argv + argc);
    std::string name;
    if (argc > 1 && find(argv[1])) {
        name = argv[1];
        args.erase(args.begin() + 1);
        setenv(nameVariable, name.c_str(), 1);
    } else if (find(std::getenv(nameVariable))) {
        name = std::getenv(nameVariable);
    } else {
        std::fprintf(stderr, "usage: %s TEST [QtTest arguments]\ntests:\n", argv[0]);
        for (const auto &entry : registry())
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    std::string programName = argv[0];
    const std::string::size_type slash = programName.rfind('/');
    programName.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                        std::string(KIPPET_TEST_FOLDER "_") + name);
    args[0] = programName.data();
    args.push_back(nullptr);
    return find(name.c_str())(int(args.size()) - 1, args.data());
}
