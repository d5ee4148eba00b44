#pragma once
// A line at most every second while `qel-publish build` copies and packs files.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string_view>

namespace qel::publish {

class Progress {
public:
    explicit Progress(std::ostream& log) : log_(log) {}
    void tick(std::string_view what) {
        ++count_;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::seconds(1)) {
            log_ << "qel-publish: " << count_ << " files, now " << what << "\n";
            last_ = now;
        }
    }
    std::size_t count() const { return count_; }

private:
    std::ostream& log_;
    std::size_t count_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

} // namespace qel::publish
