// The entry point of the unit and integration tests on Windows, in place of the test library's.

#include <cstdio>
#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The tests are over and reported. Under Wine a finished test program's ordinary exit (the
    // libraries' detach handlers) was seen to wait for good, so it ends without them, as the
    // window tests and the launcher itself do.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
