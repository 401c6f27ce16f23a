#pragma once
// Thread-safe building blocks shared by the controller, the player and the desk: an event flag
// and a FIFO queue, unbounded or bounded in items and in bytes. All members may be called from
// any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace manipulator_sdk {

// A flag that threads can set, clear, test and wait for.
class Event {
public:
    // Sets the flag and wakes every waiter.
    void set() {
        {
            std::lock_guard lock(m_mutex);
            m_flag = true;
        }
        m_changed.notify_all();
    }
    // Clears the flag.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_flag = false;
    }
    // True while the flag is set.
    bool is_set() const {
        std::lock_guard lock(m_mutex);
        return m_flag;
    }
    // Waits until the flag is set or `timeout_s` seconds pass (forever when negative);
    // returns the flag.
    bool wait(double timeout_s = -1.0) const {
        std::unique_lock lock(m_mutex);
        if (timeout_s < 0) {
            m_changed.wait(lock, [&] { return m_flag; });
            return true;
        }
        return m_changed.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return m_flag; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_flag = false;
};

// What an item weighs against a byte budget: a text its length, any other item nothing (its
// count alone bounds it).
inline std::size_t item_bytes(const std::string& text) { return text.size(); }
template <typename T>
std::size_t item_bytes(const T&) {
    return 0;
}

// FIFO queue with any number of producers and consumers; unbounded unless given bounds.
template <typename T>
class BlockingQueue {
public:
    BlockingQueue() = default;
    // A queue that holds at most `capacity` items and, besides the newest item, at most
    // `max_bytes` bytes of them (item_bytes): a producer that outpaces its consumers pushes the
    // oldest items out instead of filling memory, whether it sends many short items or few long
    // ones.
    explicit BlockingQueue(std::size_t capacity, std::size_t max_bytes = UNBOUNDED)
        : m_capacity(capacity), m_max_bytes(max_bytes) {}

    // Appends an item, dropping the oldest ones while the queue is over a bound, and wakes one
    // waiting consumer. The item just put always stays.
    void put(T item) {
        {
            std::lock_guard lock(m_mutex);
            m_bytes += item_bytes(item);
            m_items.push_back(std::move(item));
            while (m_items.size() > 1 && (m_items.size() > m_capacity || m_bytes > m_max_bytes)) pop_front();
        }
        m_changed.notify_one();
    }
    // Takes the oldest item, waiting up to `timeout_s` seconds (forever when negative);
    // no value when none came in time.
    std::optional<T> get(double timeout_s = -1.0) {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return !m_items.empty(); };
        if (timeout_s < 0) {
            m_changed.wait(lock, ready);
        } else if (!m_changed.wait_for(lock, std::chrono::duration<double>(timeout_s), ready)) {
            return std::nullopt;
        }
        return pop_front();
    }
    // Takes the oldest item without waiting; no value when the queue is empty.
    std::optional<T> get_nowait() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        return pop_front();
    }
    // Discards every item without waiting.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_bytes = 0;
    }
    // True when no item is waiting (a snapshot).
    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }
    // Number of waiting items (a snapshot).
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    // Bytes of the waiting items (item_bytes; a snapshot).
    std::size_t bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    static constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

    // The caller holds m_mutex and the queue is not empty.
    T pop_front() {
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_bytes -= item_bytes(item);
        return item;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    std::size_t m_bytes = 0;
    std::size_t m_capacity = UNBOUNDED;
    std::size_t m_max_bytes = UNBOUNDED;
};

// Text lines from the board and warning lines of the controllers.
using LineQueue = BlockingQueue<std::string>;

}  // namespace manipulator_sdk
