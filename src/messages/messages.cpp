/*
 * Turns worker states, window commands and worker events into short readable text. name_of maps
 * each enumerator to its own name, and describe wraps an event's fields in the name of the variant
 * alternative it holds.
 */
#include "messages/messages.hpp"

namespace qel {

std::string_view name_of(WorkerState state) {
    switch (state) {
    case WorkerState::Ready:
        return "Ready";
    case WorkerState::Busy:
        return "Busy";
    case WorkerState::Failed:
        return "Failed";
    case WorkerState::CloseWindow:
        return "CloseWindow";
    }
    // Reached only for a value outside the listed enumerators, such as
    // static_cast<WorkerState>(7).
    return "?";
}

std::string_view name_of(GuiCommand command) {
    switch (command) {
    case GuiCommand::Retry:
        return "Retry";
    case GuiCommand::Play:
        return "Play";
    case GuiCommand::Exit:
        return "Exit";
    }
    return "?";
}

std::string describe(const WorkerEvent& event) {
    struct Describe {
        std::string operator()(const WorkerEvent::Error& e) const {
            return "Error(" + e.text + ")";
        }
        std::string operator()(const WorkerEvent::Progress& p) const {
            // std::to_string prints a float with six decimals, so a Progress of "a" at 0.5 reads
            // Progress(a, 0.500000).
            return "Progress(" + p.text + ", " + std::to_string(p.fraction) + ")";
        }
        std::string operator()(const WorkerEvent::Status& s) const {
            return "Status(" + s.text + ")";
        }
        std::string operator()(const WorkerEvent::State& s) const {
            return "State(" + std::string(name_of(s.state)) + ")";
        }
    };
    // std::visit calls the overload that matches the held alternative, so a new alternative
    // without an overload here fails to compile.
    return std::visit(Describe{}, event.value);
}

} // namespace qel
