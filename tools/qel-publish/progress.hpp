#pragma once
// A line at most every second while `qel-publish build` copies and packs files, and the place
// where the build asks whether it was told to stop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string_view>
#include <utility>

namespace qel::publish {

class Progress {
public:
    // The signal that asks the build to stop (Ctrl-C), or 0 to go on.
    using StopSignal = std::function<int()>;

    explicit Progress(std::ostream& log, StopSignal stop = {})
        : log_(log), stop_(std::move(stop)) {}
    void tick(std::string_view what) {
        ++count_;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::seconds(1)) {
            log_ << "qel-publish: " << count_ << " files, now " << what << "\n";
            last_ = now;
        }
    }
    int stop_signal() const { return stop_ ? stop_() : 0; }
    std::size_t count() const { return count_; }

private:
    std::ostream& log_;
    StopSignal stop_;
    std::size_t count_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

} // namespace qel::publish
