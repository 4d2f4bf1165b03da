// The entry of a test file in a folder's test program (cmake/TestDispatch.cpp).
// QtTest's main macros define a function that registers under the file's
// name instead of main(); a file with its own main() is compiled with
// KIPPET_TEST_OWN_MAIN, which renames it the same way.
#pragma once

#include <QTest>

#include "TestRegistry.h"

// Named after the test class, so that the test files of one unity batch do
// not clash.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
    static int kippetTestMain_##TestObject(int argc, char *argv[]) \
    { \
        TESTLIB_SELFCOVERAGE_START(#TestObject) \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    } \
    static const ::kippet::testing::TestRegistration kippetTestRegistration_##TestObject(__FILE__, &kippetTestMain_##TestObject);

#ifdef KIPPET_TEST_OWN_MAIN
// Included on the command line: the file compiled is __BASE_FILE__.
static int kippetTestMain(int, char **);
static const ::kippet::testing::TestRegistration kippetTestRegistration(__BASE_FILE__, &kippetTestMain);
#define main kippetTestMain
#endif
