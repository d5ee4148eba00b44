#pragma once
// Readable values in test failure messages.

#include "messages/messages.hpp"

#include <ostream>

namespace qel {
inline void PrintTo(const WorkerEvent& event, std::ostream* os) {
    *os << describe(event);
}
inline void PrintTo(WorkerState state, std::ostream* os) {
    *os << name_of(state);
}
inline void PrintTo(GuiCommand command, std::ostream* os) {
    *os << name_of(command);
}
} // namespace qel
