#include "interruption.hpp"

#include <csignal>

namespace qel::publish {
namespace {

// A signal handler can only leave a note in an object of this type: the one piece of state the
// tool keeps outside its objects.
volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_signal(int number) {
    received_signal = number;
}

} // namespace

InterruptionGuard::InterruptionGuard()
    : previous_interrupt_(std::signal(SIGINT, note_signal)),
      previous_terminate_(std::signal(SIGTERM, note_signal)) {
    received_signal = 0;
}

InterruptionGuard::~InterruptionGuard() {
    std::signal(SIGINT, previous_interrupt_ == SIG_ERR ? SIG_DFL : previous_interrupt_);
    std::signal(SIGTERM, previous_terminate_ == SIG_ERR ? SIG_DFL : previous_terminate_);
    received_signal = 0;
}

int InterruptionGuard::signal() {
    return received_signal;
}

} // namespace qel::publish
