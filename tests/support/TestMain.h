#pragma once

#include <QtTest>

#include "support/TestHome.h"

// The main of a test program, as QTEST_MAIN and QTEST_GUILESS_MAIN make it, that first gives the
// program a home of its own with every XDG folder in it: a test program run by hand, outside
// CTest, writes nothing into the real home.
#define YL_TEST_MAIN(TestObject)                                                                   \
    QTEST_MAIN_WRAPPER(TestObject, TestHome programHome; QTEST_MAIN_SETUP())
#define YL_TEST_GUILESS_MAIN(TestObject)                                                           \
    QTEST_MAIN_WRAPPER(TestObject, TestHome programHome; QTEST_QAPP_SETUP(QCoreApplication))
#define YL_TEST_APPLESS_MAIN(TestObject) QTEST_MAIN_WRAPPER(TestObject, TestHome programHome;)
