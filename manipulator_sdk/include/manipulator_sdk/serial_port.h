#pragma once
// A serial port over the platform's own API (POSIX termios): raw 8N1 without flow control,
// opened for exclusive use, read line by line and written with a time-out.
//
// Thread-safety contract:
// - One reader thread (read_line) and one writer thread (write_all) may use a port at the same
//   time; two readers or two writers at once are not allowed.
// - wake(), discard_output(), release() and close() may be called from any thread at any time,
//   also while a read or write is blocked on another thread, and any number of times.
// - After release() or close() no read or write reaches the device again: a call blocked at
//   that moment, and every later one, fails promptly with SerialError. Both free the device for
//   a new open at once, and a thread that still holds the object never reads or writes through
//   a descriptor number that the system has meanwhile handed to a port opened later.
// - The object itself must outlive every call on it; share it with std::shared_ptr when threads
//   of different lifetimes use it.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "manipulator_sdk/protocol.h"

namespace manipulator_sdk {

// A failure of the serial port: its text names the device and carries the system's message.
class SerialError : public std::system_error {
public:
    // `action` says what failed, e.g. "could not open port"; the device path and the system's
    // text for `errno_value` follow it in what().
    SerialError(int errno_value, const std::string& action, std::string path);
    // The device path of the port that failed.
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
};

// Time-outs of a port, in seconds.
struct SerialTimeouts {
    // A read_line ends early when this long passes without a further byte.
    double read_s = 0.1;
    // A write_all fails when the whole text is not written within this time.
    double write_s = 1.0;
};

class SerialPort {
public:
    // Opens `path` at `baud_rate` (8N1, raw, no flow control, exclusive, low latency where the
    // driver offers it). Throws SerialError when the device cannot be opened or set up.
    explicit SerialPort(std::string path, int baud_rate = BAUD_RATE, SerialTimeouts timeouts = {});
    // Closes the port if close() has not done so.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The device path the port was opened with.
    const std::string& path() const noexcept { return m_path; }
    // The longest piece read_line hands out without a line feed in it.
    static constexpr std::size_t MAX_LINE_BYTES = 65536;

    // The bytes up to and including the next line feed. Ends early with the bytes received so
    // far (possibly none) when the read time-out passes without a further byte, or on wake(),
    // and hands out a stream that never ends its line in pieces of up to MAX_LINE_BYTES, each
    // ending on a whole UTF-8 character.
    // Throws SerialError when the device fails or vanishes, or the port is closed.
    std::string read_line();
    // Writes all of `bytes`; throws SerialError when that fails, when the write time-out passes
    // first (a part may then have been written) or when the port is closed.
    void write_all(std::string_view bytes);
    // Discards what the driver still holds of earlier writes and has not sent (tcflush): the
    // tail of the output, possibly cut in the middle of a line. Any thread; does nothing once
    // the port is released. A write blocked on a full driver finds room at once.
    void discard_output() noexcept;
    // Ends the current read_line at once with what it has, or the next one if none is running,
    // so that a reader thread asked to stop need not wait out the read time-out.
    void wake();
    // Ends all use of the device without closing the descriptor: discards unsent output and
    // unread input, fails a blocked read or write promptly and drops the exclusive lock, so
    // that the device can be opened again at once. Never blocks; later calls do nothing.
    // Closing the descriptor, which may wait on a stalled device, is left to close().
    void release() noexcept;
    // Releases the port if release() has not, then closes the descriptor. Later calls do nothing.
    void close() noexcept;

private:
    // Waits for `events` on the device, for close() and (when `wakeable`) for wake() until
    // `deadline`; returns the device's poll result, 0 on time-out, -1 when woken. Throws
    // SerialError once the port is closed.
    int wait_for(short events, bool wakeable, std::chrono::steady_clock::time_point deadline);
    // Throws SerialError once the port is released; the caller holds m_io_mutex.
    void check_open() const;

    std::string m_path;
    SerialTimeouts m_timeouts;
    int m_fd = -1;
    // Signalled once by release(); never drained, so every later wait ends at once.
    int m_closed_event = -1;
    // Signalled by wake(); drained by the read that it ends.
    int m_wake_event = -1;
    // Guards m_released and every read(2)/write(2) on m_fd, so that none happens after release().
    mutable std::mutex m_io_mutex;
    bool m_released = false;
    // Held across release() and close()'s claim on the descriptor, so that the descriptor is
    // never closed while release() still works on it.
    std::mutex m_release_mutex;
    bool m_fd_closed = false;
    // Bytes received after the last line feed handed out; used by the reader thread only.
    std::string m_pending;
};

namespace detail {
// Milliseconds for poll(2) from `now` until `deadline`: rounded up so that a wait never ends
// before the deadline, 0 when the deadline has passed, capped at the largest int.
int poll_timeout_ms(std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point now);
}  // namespace detail

}  // namespace manipulator_sdk
