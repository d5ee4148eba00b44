/*
 * Maps an ActionButton to its caption, to whether it takes clicks and to the command a click
 * sends, and maps a worker state to the button it calls for. A value outside the enumerators falls
 * through each switch to the WAIT caption, no command or no button.
 */
#include "ui/action_button.hpp"

namespace qel {

std::string_view caption_of(ActionButton button) {
    switch (button) {
    case ActionButton::Wait:
        return "WAIT";
    case ActionButton::Play:
        return "PLAY";
    case ActionButton::Retry:
        return "RETRY";
    }
    return "WAIT";
}

bool takes_clicks(ActionButton button) {
    return button != ActionButton::Wait;
}

std::optional<GuiCommand> command_of(ActionButton button) {
    switch (button) {
    case ActionButton::Wait:
        return std::nullopt;
    case ActionButton::Play:
        return GuiCommand::Play;
    case ActionButton::Retry:
        return GuiCommand::Retry;
    }
    return std::nullopt;
}

std::optional<ActionButton> button_for(WorkerState state) {
    switch (state) {
    case WorkerState::Ready:
        return ActionButton::Play;
    case WorkerState::Busy:
        return ActionButton::Wait;
    case WorkerState::Failed:
        return ActionButton::Retry;
    case WorkerState::CloseWindow:
        // CloseWindow leaves the button as it is, since the window is about to close.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace qel
