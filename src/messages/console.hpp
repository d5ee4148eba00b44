#pragma once
// Where diagnostic lines go: standard error, and the few named lines that go to standard
// output. Injected so that tests can read exactly what the launcher wrote.

#include <functional>
#include <string>
#include <string_view>

namespace qel {

class Console {
public:
    using LineWriter = std::function<void(std::string_view line)>;

    // Writes to the process's standard error and standard output, one flushed line at a time.
    Console();
    Console(LineWriter error_line, LineWriter output_line)
        : error_line_(std::move(error_line)), output_line_(std::move(output_line)) {}

    // Each call writes `line` followed by a line feed.
    void error_line(std::string_view line) const { error_line_(line); }
    void output_line(std::string_view line) const { output_line_(line); }

private:
    LineWriter error_line_;
    LineWriter output_line_;
};

} // namespace qel
