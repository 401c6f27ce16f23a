#pragma once
// The main function of a desk test whose scripts start the embedded interpreter: it ends as the
// desk's own main does, without waiting for a script's thread and without the exit-time leak
// check, since the interpreter is never finalised.

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#define DESK_TEST_MAIN(TestObject)                          \
    int main(int argc, char** argv) {                       \
        QApplication app(argc, argv);                       \
        TestObject test;                                    \
        const int status = QTest::qExec(&test, argc, argv); \
        std::fflush(nullptr);                               \
        std::quick_exit(status);                            \
    }
