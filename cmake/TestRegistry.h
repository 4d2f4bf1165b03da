// The register of a folder's test program: every test file adds its entry
// under its name (cmake/TestMain.h), cmake/TestDispatch.cpp runs one.
#pragma once

namespace kippet::testing {

using TestMain = int (*)(int, char **);

// Registers the test of a source file ("<folder>/tst_<name>.cpp") as
// "tst_<name>".
struct TestRegistration {
    TestRegistration(const char *sourceFile, TestMain main);
};

} // namespace kippet::testing
