#pragma once
// Ctrl-C (SIGINT) and SIGTERM while a build runs: the handler only notes the signal; the build
// sees it at its next file, member or ZIP entry, removes its new tree and ends with 128 plus the
// signal's number, as a shell reports a process the signal ended.

namespace qel::publish {

class InterruptionGuard {
public:
    InterruptionGuard();
    ~InterruptionGuard();
    InterruptionGuard(const InterruptionGuard&) = delete;
    InterruptionGuard& operator=(const InterruptionGuard&) = delete;

    // The signal received while the guard stands, or 0.
    static int signal();

private:
    using Handler = void (*)(int);
    Handler previous_interrupt_;
    Handler previous_terminate_;
};

} // namespace qel::publish
