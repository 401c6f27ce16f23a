#include "manipulator_sdk/console.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "manipulator_sdk/sync.h"

namespace manipulator_sdk {

namespace {

// Writes the parts to `fd` until all are out or the stream fails.
void write_parts(int fd, iovec* next, std::size_t left) noexcept {
    while (left > 0) {
        const ssize_t written = ::writev(fd, next, static_cast<int>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken stream loses the line, as printf would
        }
        // Only a pipe or a terminal that takes part of a long line gets here a second time.
        auto done = static_cast<std::size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}

// The posted lines of one stream and the thread that writes them.
//
// Posters append to the filling half of a double buffer; the writer swaps the halves and writes
// the full one with no lock held, while posters fill the other. The writer never holds the
// stream's stdio lock while it waits on the stream either, so that a blocked stream keeps neither
// posters nor the program's own stdio calls (fflush at exit) waiting.
class PostedLines {
public:
    explicit PostedLines(std::FILE* stream) : m_stream(stream) {}

    void post(std::initializer_list<std::string_view> pieces) noexcept {
        std::size_t bytes = 1;  // the '\n'
        for (const std::string_view piece : pieces) bytes += piece.size();
        const std::lock_guard lock(m_mutex);
        start_writer();
        Half& filling = m_halves[m_filling];
        if (bytes > POSTED_BYTES - filling.bytes) {
            ++m_dropped;
            ++m_dropped_unreported;
            return;
        }
        for (const std::string_view piece : pieces) {
            std::memcpy(filling.text.data() + filling.bytes, piece.data(), piece.size());
            filling.bytes += piece.size();
        }
        filling.text[filling.bytes++] = '\n';
        ++filling.lines;
        ++m_posted;
        m_changed.notify_all();
    }

    std::uint64_t dropped() noexcept {
        const std::lock_guard lock(m_mutex);
        return m_dropped;
    }

    bool flush(SteadyClock::time_point deadline) noexcept {
        std::unique_lock lock(m_mutex);
        const std::uint64_t posted = m_posted;
        return detail::wait_until(m_changed, lock, deadline, [&] { return m_written >= posted; });
    }

    // A process that forks keeps the lock across the fork, so that the child's copy is whole.
    void before_fork() noexcept { m_mutex.lock(); }
    void after_fork_in_parent() noexcept { m_mutex.unlock(); }
    // The child has no writer, and the copied lock and condition belong to the parent's threads:
    // it starts afresh with the lines that wait in the filling half. Those in the writer's half
    // are the parent's to write.
    void after_fork_in_child() noexcept {
        new (&m_mutex) std::mutex;
        new (&m_changed) std::condition_variable;
        m_writer_started = false;
        m_halves[m_filling ^ 1].bytes = 0;
        m_halves[m_filling ^ 1].lines = 0;
        m_written = m_posted - m_halves[m_filling].lines;
    }

private:
    struct Half {
        std::array<char, POSTED_BYTES> text;
        std::size_t bytes = 0;
        std::uint64_t lines = 0;
    };

    // Starts the writer on the first line; the caller holds m_mutex. When no thread can be
    // started, the lines wait in the queue (and later ones are dropped) until one can.
    void start_writer() noexcept {
        if (m_writer_started) return;
        try {
            std::thread([this] { write_forever(); }).detach();
            m_writer_started = true;
        } catch (...) {
        }
    }

    void write_forever() noexcept {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_halves[m_filling].bytes > 0 || m_dropped_unreported > 0; });
            Half& taken = m_halves[m_filling];
            m_filling ^= 1;
            const std::uint64_t written = m_posted;
            const std::uint64_t dropped = std::exchange(m_dropped_unreported, 0);
            lock.unlock();
            write_out(taken, dropped);
            taken.bytes = 0;
            taken.lines = 0;
            lock.lock();
            m_written = written;
            m_changed.notify_all();
        }
    }

    // Writes the lines of `taken`, then the note of the `dropped` lines that came after them.
    void write_out(const Half& taken, std::uint64_t dropped) noexcept {
        // What other code left in the stream's buffer goes first, as with print_line.
        flockfile(m_stream);
        std::fflush(m_stream);
        funlockfile(m_stream);
        std::array<iovec, 4> parts{};
        std::size_t count = 0;
        if (taken.bytes > 0) parts[count++] = {const_cast<char*>(taken.text.data()), taken.bytes};
        static constexpr std::string_view NOTE = "manipulator_sdk: строк не выведено, пока вывод не читали: ";
        std::array<char, 24> number{};
        if (dropped > 0) {
            const auto end = std::to_chars(number.data(), number.data() + number.size(), dropped).ptr;
            *end = '\n';
            parts[count++] = {const_cast<char*>(NOTE.data()), NOTE.size()};
            parts[count++] = {number.data(), static_cast<std::size_t>(end + 1 - number.data())};
        }
        write_parts(fileno(m_stream), parts.data(), count);
    }

    std::FILE* const m_stream;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<Half, 2> m_halves{};
    // The half that posters fill; the other one is the writer's.
    int m_filling = 0;
    // Lines queued and lines written, counted since the start, for flush().
    std::uint64_t m_posted = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_dropped = 0;
    // Dropped lines not yet told of in a note.
    std::uint64_t m_dropped_unreported = 0;
    bool m_writer_started = false;
};

// The posted lines of `stream`: built on first use in static storage and never destroyed, since
// the detached writer may still be waiting on it while the program ends.
PostedLines& posted_lines(std::FILE* stream) noexcept {
    auto lines_of = [](std::FILE* of) {
        alignas(PostedLines) static std::byte storage[2][sizeof(PostedLines)];
        return new (storage[of == stderr]) PostedLines(of);
    };
    static PostedLines* const output = lines_of(stdout);
    static PostedLines* const error = lines_of(stderr);
    [[maybe_unused]] static const int fork_handlers = ::pthread_atfork(
        [] {
            output->before_fork();
            error->before_fork();
        },
        [] {
            error->after_fork_in_parent();
            output->after_fork_in_parent();
        },
        [] {
            output->after_fork_in_child();
            error->after_fork_in_child();
        });
    return stream == stderr ? *error : *output;
}

}  // namespace

namespace detail {

void write_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept {
    // print_line and print_error_line take at most MAX_LINE_PIECES pieces; the last part is the '\n'.
    std::array<iovec, MAX_LINE_PIECES + 1> parts{};
    std::size_t count = 0;
    for (const std::string_view piece : pieces) {
        if (piece.empty() || count == MAX_LINE_PIECES) continue;
        parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    static constexpr char NEWLINE = '\n';
    parts[count++] = {const_cast<char*>(&NEWLINE), 1};

    // The stream's lock keeps other threads' stdio output (std::cout included) out of the line,
    // and the flush puts what they printed before it in front of it.
    flockfile(stream);
    std::fflush(stream);
    write_parts(fileno(stream), parts.data(), count);
    funlockfile(stream);
}

void post_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept {
    posted_lines(stream).post(pieces);
}

}  // namespace detail

std::uint64_t posted_lines_dropped(std::FILE* stream) noexcept { return posted_lines(stream).dropped(); }

bool flush_posted_lines(double timeout_s) noexcept {
    const auto deadline = deadline_after(SteadyClock::now(), timeout_s);
    const bool output = posted_lines(stdout).flush(deadline);
    return posted_lines(stderr).flush(deadline) && output;
}

}  // namespace manipulator_sdk
