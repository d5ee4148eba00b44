#pragma once
// The messages between the patch worker thread and the window thread.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace qel {

enum class WorkerState : std::uint8_t { Ready, Busy, Failed, CloseWindow };

enum class GuiCommand : std::uint8_t { Retry, Play, Exit };

struct WorkerEvent {
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    struct Progress {
        std::string text;
        float fraction = 0.0f;
        bool operator==(const Progress&) const = default;
    };
    struct Status {
        std::string text;
        bool operator==(const Status&) const = default;
    };
    struct State {
        WorkerState state;
        bool operator==(const State&) const = default;
    };
    using Variant = std::variant<Error, Progress, Status, State>;

    Variant value;

    template <class T>
    requires std::constructible_from<Variant, T&&> &&
        (!std::same_as<std::remove_cvref_t<T>, WorkerEvent>)WorkerEvent(T&& alternative)
        : value(std::forward<T>(alternative)) {}

    bool operator==(const WorkerEvent&) const = default;
};

// How a failed step of the worker reaches the window: `message` is shown, `cause` only goes to
// the diagnostic line.
struct WorkerError {
    std::string message;
    std::string cause;
    bool shown_as_error = true;
};

// Readable form for test failures and diagnostics.
std::string describe(const WorkerEvent& event);
std::string_view name_of(WorkerState state);
std::string_view name_of(GuiCommand command);

} // namespace qel
