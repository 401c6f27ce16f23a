#include "manipulator_sdk/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "descriptors.h"
#include "manipulator_sdk/sync.h"

namespace manipulator_sdk {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<speed_t> speed_for_baud(int baud_rate) {
    static constexpr std::pair<int, speed_t> SPEEDS[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [baud, speed] : SPEEDS) {
        if (baud == baud_rate) return speed;
    }
    return std::nullopt;
}

void signal_event(int event_fd) {
    const std::uint64_t one = 1;
    // The counter cannot overflow from these few signals; nothing to do on failure.
    [[maybe_unused]] auto written = ::write(event_fd, &one, sizeof one);
}

void drain_event(int event_fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(event_fd, &count, sizeof count);
}

// The length of a piece of at most `most` of `bytes` (at least `most` of them) that parts no
// UTF-8 character: the piece ends before a character that the bound would cut short, so that
// both sides decode as they were sent. Bytes that are not UTF-8 are parted anywhere.
std::size_t whole_characters_length(std::string_view bytes, std::size_t most) {
    auto is_continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    };
    // A character takes at most four bytes: a lead byte and up to three continuation bytes.
    std::size_t continuations = 0;
    while (continuations < 3 && continuations + 1 < most && is_continuation(most - 1 - continuations))
        ++continuations;
    const std::size_t lead_at = most - 1 - continuations;
    const auto lead = static_cast<unsigned char>(bytes[lead_at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > continuations + 1 && lead_at > 0 ? lead_at : most;
}

}  // namespace

SerialError::SerialError(int errno_value, const std::string& action, std::string path)
    : std::system_error(errno_value, std::generic_category(), action + " " + path), m_path(std::move(path)) {}

SerialPort::SerialPort(std::string path, int baud_rate, SerialTimeouts timeouts)
    : m_path(std::move(path)), m_timeouts(timeouts) {
    const auto speed = speed_for_baud(baud_rate);
    if (!speed)
        throw SerialError(EINVAL, "unsupported baud rate " + std::to_string(baud_rate) + " for port", m_path);

    // O_NONBLOCK keeps the open from waiting for a carrier and lets poll() carry every wait.
    m_fd =
        detail::beyond_standard_streams(::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (m_fd < 0) throw SerialError(errno, "could not open port", m_path);
    auto fail = [this](int errno_value, const char* what) {
        ::close(m_fd);
        if (m_closed_event >= 0) ::close(m_closed_event);
        throw SerialError(errno_value, what, m_path);
    };

    // The lock keeps a second opener out and goes with the last descriptor of its holder, also
    // when the holder is killed. TIOCEXCL is not used: it belongs to the device, not to the
    // process, so it would outlive a killed holder as long as the other end keeps the device
    // open (a pseudo-terminal) and lock everybody but the superuser out.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        fail(errno == EWOULDBLOCK ? EBUSY : errno, "could not lock port");

    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) fail(errno, "could not configure port");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Every wait is a poll(); a read returns at once with what has come.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0)
        fail(errno, "could not configure port");
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) fail(errno, "could not configure port");

    // USB serial adapters otherwise hold received bytes back for several milliseconds. Drivers
    // and pseudo-terminals without this setting refuse it, which changes nothing.
    serial_struct serial{};
    if (::ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(m_fd, TIOCSSERIAL, &serial);
    }

    m_closed_event = detail::beyond_standard_streams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_closed_event < 0) fail(errno, "could not set up port");
    m_wake_event = detail::beyond_standard_streams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_wake_event < 0) fail(errno, "could not set up port");
}

SerialPort::~SerialPort() {
    close();
    ::close(m_closed_event);
    ::close(m_wake_event);
}

void SerialPort::check_open() const {
    if (m_released) throw SerialError(EBADF, "use of closed port", m_path);
}

int SerialPort::wait_for(short events, bool wakeable, Clock::time_point deadline) {
    pollfd fds[] = {{m_fd, events, 0}, {m_closed_event, POLLIN, 0}, {m_wake_event, POLLIN, 0}};
    const nfds_t count = wakeable ? 3 : 2;
    for (;;) {
        // After close() the descriptor number may belong to another file, but the closed event
        // was signalled before the descriptor was released, so this poll ends at once and the
        // device's result is never looked at.
        const int ready = ::poll(fds, count, detail::poll_timeout_ms(deadline, Clock::now()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SerialError(errno, "could not wait for port", m_path);
        }
        if (fds[1].revents != 0) {
            std::lock_guard lock(m_io_mutex);
            check_open();
        }
        if (wakeable && fds[2].revents != 0) {
            drain_event(m_wake_event);
            return -1;
        }
        return fds[0].revents;
    }
}

std::string SerialPort::read_line() {
    {
        std::lock_guard lock(m_io_mutex);
        check_open();
    }
    auto deadline = deadline_after(Clock::now(), m_timeouts.read_s);
    std::size_t scanned = 0;
    for (;;) {
        if (auto end = m_pending.find('\n', scanned); end != std::string::npos) {
            std::string line = m_pending.substr(0, end + 1);
            m_pending.erase(0, end + 1);
            return line;
        }
        // A device that streams bytes without ever sending a line feed or pausing (a wrong line
        // speed, a broken board) gets its bytes handed out in pieces rather than held forever.
        if (m_pending.size() >= MAX_LINE_BYTES) {
            const std::size_t length = whole_characters_length(m_pending, MAX_LINE_BYTES);
            std::string piece = m_pending.substr(0, length);
            m_pending.erase(0, length);
            return piece;
        }
        scanned = m_pending.size();

        const int revents = wait_for(POLLIN, true, deadline);
        if (revents <= 0) return std::exchange(m_pending, {});

        char buffer[4096];
        ssize_t got = 0;
        int error = 0;
        {
            std::lock_guard lock(m_io_mutex);
            check_open();
            got = ::read(m_fd, buffer, sizeof buffer);
            error = errno;
        }
        if (got > 0) {
            m_pending.append(buffer, static_cast<std::size_t>(got));
            deadline = deadline_after(Clock::now(), m_timeouts.read_s);
            continue;
        }
        const bool hung_up = (revents & (POLLHUP | POLLERR)) != 0;
        if (got < 0 && (error == EAGAIN || error == EINTR) && !hung_up) continue;
        // Bytes that came before the failure are handed out first; the failure persists and
        // ends the next read.
        if (!m_pending.empty()) return std::exchange(m_pending, {});
        if (got < 0 && error != EAGAIN && error != EINTR) throw SerialError(error, "read failed on", m_path);
        // Readable but no data, or hung up: the device is gone.
        throw SerialError(ENODEV, "device disconnected:", m_path);
    }
}

void SerialPort::write_all(std::string_view bytes) {
    const auto deadline = deadline_after(Clock::now(), m_timeouts.write_s);
    bool hung_up = false;
    while (!bytes.empty()) {
        ssize_t written = 0;
        int error = 0;
        {
            std::lock_guard lock(m_io_mutex);
            check_open();
            written = ::write(m_fd, bytes.data(), bytes.size());
            error = errno;
        }
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && error == EINTR) continue;
        if (written < 0 && error != EAGAIN) throw SerialError(error, "write failed on", m_path);
        if (hung_up) throw SerialError(ENODEV, "device disconnected:", m_path);

        const int revents = wait_for(POLLOUT, false, deadline);
        if (revents == 0) throw SerialError(ETIMEDOUT, "write timed out on", m_path);
        hung_up = (revents & (POLLHUP | POLLERR)) != 0;
    }
}

void SerialPort::wake() { signal_event(m_wake_event); }

void SerialPort::discard_output() noexcept {
    std::lock_guard lock(m_io_mutex);
    if (!m_released) ::tcflush(m_fd, TCOFLUSH);
}

void SerialPort::release() noexcept {
    std::lock_guard release_lock(m_release_mutex);
    {
        std::lock_guard lock(m_io_mutex);
        if (m_released) return;
        m_released = true;
    }
    // Signalled before the descriptor goes, so that no waiter polls a reused number unwarned.
    signal_event(m_closed_event);
    // The descriptor lives on until close(): the lock goes now so that a new open succeeds at
    // once. The flush comes first, while no other descriptor can be open on the device, so it
    // never drops a new open's bytes, and it lets the later close() end without waiting for a
    // stalled device.
    ::tcflush(m_fd, TCIOFLUSH);
    ::flock(m_fd, LOCK_UN);
}

void SerialPort::close() noexcept {
    release();
    {
        std::lock_guard release_lock(m_release_mutex);
        if (m_fd_closed) return;
        m_fd_closed = true;
    }
    ::close(m_fd);
}

namespace detail {

int poll_timeout_ms(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace detail

}  // namespace manipulator_sdk
