#pragma once
// What a fuzz target does when an invariant breaks: say which, and abort so that the fuzzer
// keeps the input as a reproducer.

#include <cstdio>
#include <cstdlib>

#define QEL_FUZZ_CHECK(condition)                                                                  \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
