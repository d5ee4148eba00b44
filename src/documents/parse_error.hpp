#pragma once

#include <string>

namespace qel {

// A document reader's failure: its message followed by " at line L column C".
struct ParseError {
    std::string message;
    const std::string& display_text() const { return message; }
};

} // namespace qel
