#pragma once
// main() of a test that drives a built program named by its first argument.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

// Takes the gtest options, then the program into `program`; runs the tests.
inline int RunTestsOnProgram(int argc, char** argv, std::string& program)
{
    std::signal(SIGPIPE, SIG_IGN); // a program that ended must not end the test with it
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [gtest options]\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
