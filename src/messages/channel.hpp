#pragma once
// An unbounded first-in-first-out channel with exactly one sending and one receiving end.
// Sending never blocks; it fails only when the receiving end is gone. A receive reports
// "closed" only when the sending end is gone and nothing is left in the queue. The receiving side
// may ask to be woken when something arrives (Receiver::on_send), so that it can sleep.

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace qel {

inline constexpr std::string_view sending_on_closed_channel = "sending on a closed channel";
inline constexpr std::string_view receiving_on_closed_channel = "receiving on a closed channel";

enum class TryReceiveError { Empty, Closed };

template <class T> class Sender;
template <class T> class Receiver;
template <class T> std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {
template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::function<void()> on_send;
};
} // namespace detail

template <class T> class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // On failure the value comes back to the caller, as it was never delivered.
    std::expected<void, T> send(T value) {
        if (!state_)
            return std::unexpected(std::move(value));
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive)
                return std::unexpected(std::move(value));
            const bool was_empty = state_->queue.empty();
            state_->queue.push_back(std::move(value));
            // Once per batch: the receiver takes everything queued whenever it wakes.
            if (was_empty && state_->on_send)
                state_->on_send();
        }
        state_->ready.notify_one();
        return {};
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_)
            return;
        auto state = std::move(state_);
        {
            std::lock_guard lock(state->mutex);
            state->sender_alive = false;
        }
        state->ready.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Blocks until a value arrives; an empty result means the channel is closed.
    std::optional<T> receive() {
        if (!state_)
            return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
        return pop(lock);
    }

    // `wake` is called by the sending end whenever a send finds the queue empty, on the sending
    // thread and under the channel's lock (it must be quick and must not use this channel). It
    // is never called once this end has been released.
    void on_send(std::function<void()> wake) {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->on_send = std::move(wake);
    }

    std::expected<T, TryReceiveError> try_receive() {
        if (!state_)
            return std::unexpected(TryReceiveError::Closed);
        std::unique_lock lock(state_->mutex);
        if (auto value = pop(lock))
            return std::move(*value);
        return std::unexpected(state_->sender_alive ? TryReceiveError::Empty
                                                    : TryReceiveError::Closed);
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty())
            return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void release() {
        if (!state_)
            return;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        state->on_send = nullptr;
        state->queue.clear();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace qel
