#pragma once
// Thread-safe building blocks shared by the controller, the player and the desk: an event flag
// and a FIFO queue, unbounded or bounded in items and in bytes, the deadlines of their waits, and
// the checks that a thread's long waits make while they block. All members may be called from
// any thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace manipulator_sdk {

using SteadyClock = std::chrono::steady_clock;

// The time `seconds` after `now`: `now` itself for no time (zero, negative or NaN), and the
// clock's last point, which every wait here takes as forever, beyond a century. The cap keeps the
// sum far inside the clock's range, which a plain conversion leaves past about 9.2e9 seconds.
inline SteadyClock::time_point deadline_after(SteadyClock::time_point now, double seconds) {
    constexpr double FOREVER_S = 3.2e9;
    constexpr auto END = SteadyClock::time_point::max();
    if (!(seconds > 0)) return now;
    if (seconds > FOREVER_S) return END;
    const auto span =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    return now > END - span ? END : now + span;
}

// Throws std::invalid_argument for a NaN time-out, which names no time to wait.
inline void refuse_nan_timeout(double timeout_s) {
    if (std::isnan(timeout_s)) throw std::invalid_argument("'timeout' must be a number, not nan");
}

// A check that the blocking waits of one thread make while they wait, at least every
// WAIT_CHECK_INTERVAL: the waits of Event and BlockingQueue, the player's sleeps and its wait for
// its turn. A check that throws ends the wait with its exception, so that a caller can cut a wait
// short for reasons of its own: the Python package lets Ctrl+C through this way while a call
// waits without the interpreter lock. A thread without a check waits in one piece.
//
// A check lives on the stack of the thread that installs it and is run on that thread only;
// checks installed within it run as well, innermost first.
class WaitCheck {
public:
    static constexpr std::chrono::milliseconds WAIT_CHECK_INTERVAL{50};

    // Installs `check` for the calling thread until this object ends.
    explicit WaitCheck(std::function<void()> check)
        : m_check(std::move(check)), m_outer(t_innermost), m_due(SteadyClock::now() + WAIT_CHECK_INTERVAL) {
        t_innermost = this;
    }
    ~WaitCheck() { t_innermost = m_outer; }
    WaitCheck(const WaitCheck&) = delete;
    WaitCheck& operator=(const WaitCheck&) = delete;

    // While it lives, the calling thread's waits run none of the checks installed before it:
    // code that must run in one piece (a call back into the interpreter, whose lock the check
    // would take) suspends them.
    class Suspended {
    public:
        Suspended() : m_saved(std::exchange(t_innermost, nullptr)) {}
        ~Suspended() { t_innermost = m_saved; }
        Suspended(const Suspended&) = delete;
        Suspended& operator=(const Suspended&) = delete;

    private:
        WaitCheck* m_saved;
    };

    // True when the calling thread's waits have a check to run.
    static bool installed() { return t_innermost != nullptr; }
    // When the calling thread's next check falls due; the clock's last point without one.
    static SteadyClock::time_point next_due() {
        auto due = SteadyClock::time_point::max();
        for (const WaitCheck* check = t_innermost; check; check = check->m_outer)
            due = std::min(due, check->m_due);
        return due;
    }
    // Runs the calling thread's checks that are due, innermost first; a wait calls it as often as
    // it likes. What a check throws passes to the caller.
    static void run_due() {
        const auto now = SteadyClock::now();
        for (WaitCheck* check = t_innermost; check; check = check->m_outer) {
            if (now < check->m_due) continue;
            check->m_due = now + WAIT_CHECK_INTERVAL;
            check->m_check();
        }
    }

private:
    std::function<void()> m_check;
    WaitCheck* m_outer;
    SteadyClock::time_point m_due;
    static inline thread_local WaitCheck* t_innermost = nullptr;
};

// A recursive mutex whose waits can end at a deadline, like std::recursive_timed_mutex, which
// waits through a call (pthread_mutex_clocklock) that the thread sanitizer does not follow.
class RecursiveTimedMutex {
public:
    void lock() {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return available(); });
        take();
    }
    bool try_lock() {
        const std::lock_guard lock(m_mutex);
        if (!available()) return false;
        take();
        return true;
    }
    bool try_lock_until(SteadyClock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        if (!m_released.wait_until(lock, deadline, [&] { return available(); })) return false;
        take();
        return true;
    }
    void unlock() {
        {
            const std::lock_guard lock(m_mutex);
            if (--m_depth > 0) return;
            m_owner = {};
        }
        m_released.notify_one();
    }

private:
    // With m_mutex held.
    bool available() const { return m_depth == 0 || m_owner == std::this_thread::get_id(); }
    void take() {
        m_owner = std::this_thread::get_id();
        ++m_depth;
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

// Takes `mutex`, a timed mutex, running the calling thread's wait checks while it waits.
template <class TimedMutex>
std::unique_lock<TimedMutex> lock_checked(TimedMutex& mutex) {
    std::unique_lock lock(mutex, std::defer_lock);
    if (!WaitCheck::installed()) {
        lock.lock();
        return lock;
    }
    while (!lock.try_lock_until(WaitCheck::next_due())) WaitCheck::run_due();
    return lock;
}

namespace detail {
// The end of a wait of `timeout_s` seconds from now; the clock's last point when negative.
inline SteadyClock::time_point wait_deadline(double timeout_s) {
    return timeout_s < 0 ? SteadyClock::time_point::max() : deadline_after(SteadyClock::now(), timeout_s);
}

// Waits on `changed` until `ready()` holds or `deadline` passes, the clock's last point never;
// returns `ready()`. The calling thread's wait checks run with `lock` released.
template <class Ready>
bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                SteadyClock::time_point deadline, Ready ready) {
    if (WaitCheck::installed()) {
        while (!changed.wait_until(lock, std::min(deadline, WaitCheck::next_due()), ready)) {
            if (SteadyClock::now() >= deadline) return false;
            lock.unlock();
            WaitCheck::run_due();
            lock.lock();
        }
        return true;
    }
    if (deadline == SteadyClock::time_point::max()) {
        changed.wait(lock, ready);
        return true;
    }
    return changed.wait_until(lock, deadline, ready);
}
}  // namespace detail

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
        const auto deadline = detail::wait_deadline(timeout_s);
        std::unique_lock lock(m_mutex);
        return detail::wait_until(m_changed, lock, deadline, [&] { return m_flag; });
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
    std::optional<T> get(double timeout_s = -1.0) { return get_until(detail::wait_deadline(timeout_s)); }
    // Takes the oldest item, waiting until `deadline` (forever at the clock's last point); no
    // value when none came in time.
    std::optional<T> get_until(SteadyClock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        if (!detail::wait_until(m_changed, lock, deadline, [&] { return !m_items.empty(); }))
            return std::nullopt;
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
