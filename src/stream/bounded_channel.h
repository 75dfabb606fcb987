// A channel between two threads that holds at most `capacity` messages: the
// sender waits while it is full, the receiver while it is empty. Either end
// going away (its handle destroyed or closed) wakes the other: a send then
// fails, and a receive returns what is left and then nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarvid {

template <typename T>
class BoundedChannel {
  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    const std::size_t capacity;
    bool sender_alive = true;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      close();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Sender() { close(); }

    // Waits for room; false (the message dropped) when the receiver is gone.
    bool send(T message) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
      lock.unlock();
      state_->changed.notify_all();
      return true;
    }
    // Whether the receiver is gone (a send would fail), without waiting.
    bool receiver_gone() const {
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_alive;
    }
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Receiver() { close(); }

    // The next message; none once the channel is empty and the sender gone.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
      if (state_->queue.empty()) return std::nullopt;
      T message = std::move(state_->queue.front());
      state_->queue.pop_front();
      lock.unlock();
      state_->changed.notify_all();
      return message;
    }
    // Drops the messages waiting and wakes a sender waiting for room.
    void close() {
      if (!state_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace quarvid
