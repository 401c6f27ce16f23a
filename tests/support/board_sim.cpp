// board_sim: the arm's board on a pseudo-terminal, for tests.
//
//   board_sim [--log=FILE] [--COMMAND[=ARGUMENT]]...
//
// Prints the device path of the pseudo-terminal as the first line on standard output and then
// acts like the board's firmware toward whatever opens that device:
// - it sends "READY" at start; the line waits in the device for the first reader;
// - it reads lines, checks each with the board's frame check and answers: "OK SET j a" (the
//   angle limited to 0..180), "OK HOME", "OK STOP", "OK HOLD", "OK RELEASE", "POS a0 a1 a2 a3 a4"
//   to GET; "ERR CRC" to a line that fails the frame check and "ERR CMD" to an unknown command;
// - every STEP_DELAY_S it moves each joint by STEP_DEGREES toward its last commanded angle; all
//   joints start at 90, HOME sends them all to 90, STOP freezes them where they are;
// - its lines end in "\r\n", as the firmware's do;
// - with --log=FILE it appends every line it receives, raw and with its line feed, to FILE.
// Like the board, it knows nothing of who opens the device: a second client after the first
// finds the same state and gets no new "READY".
//
// Control: one command per line on standard input, answered on standard output with "ok" once
// applied or "error: <reason>". The program ends at the end of standard input. Every command can
// also be given at start as a flag, "--COMMAND" or "--COMMAND=ARGUMENT"; the flags are applied in
// order before "READY" is sent. Commands:
//   silent [on|off]   send none of the firmware's own lines (READY, OK, POS, ERR)
//   unknown [on|off]  position reports end in " ?": the board does not know its position
//   stall [on|off]    stop reading the device, so that the client's writes fill it and stall
//   split             send only the first part of the next line (split in the middle of its
//                     text) and hold the rest, and every line after it, until "rest"
//   rest              send what "split" held back
//   garbage           send one line of garbage bytes and invalid UTF-8 (GARBAGE_TEXT)
//   say TEXT          send TEXT as a line
//   vanish            close the pseudo-terminal at once: the device disappears
//   clock manual      stop the board's clock where it is: from then on only "tick" moves it
//   tick [N]          with the clock manual: move it on by N (1 when not given) steps of the
//                     ramp, STEP_DELAY_S each, and ramp the joints accordingly

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "manipulator_sdk/protocol.h"

namespace {

namespace msdk = manipulator_sdk;
using Clock = std::chrono::steady_clock;

constexpr std::string_view GARBAGE_TEXT = "\x01\xff\xfe garbage \xc3\x28 \xe2\x82 \x80";
constexpr std::string_view LINE_END = "\r\n";
// How often the device is looked at while nobody has it open.
constexpr auto CLIENT_LOOK = std::chrono::milliseconds(5);

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::optional<int> parse_int(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return std::stoi(text);
}

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A part of the output; a held part waits for the "rest" command, and all output after it too.
struct Chunk {
    std::string bytes;
    bool held = false;
};

class Board {
public:
    explicit Board(std::optional<std::string> log_path) {
        if (log_path) {
            m_log = ::open(log_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (m_log < 0) fail("cannot open log " + *log_path);
        }
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            fail("cannot open a pseudo-terminal");
        m_device = ::ptsname(m_master);
        // Open the device once to make it raw before any client comes (a client's own settings
        // come after the first bytes it gets), and close it: the master reports a hang-up while
        // nobody has the device open.
        const int slave = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (slave < 0 || ::tcgetattr(slave, &tio) != 0) fail("cannot set up " + m_device);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::close(slave);
        m_positions.fill(90);
        m_targets.fill(90);
    }

    const std::string& device() const { return m_device; }

    // Sends "READY", as the board does when it starts; it is in the device when this returns
    // (but for the rest of a split line).
    void greet() {
        send("READY", true);
        flush_due_output();
    }

    // Applies a control command; an error text when it is not one.
    std::optional<std::string> control(const std::string& line) {
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        auto on_off = [&](bool& flag) -> std::optional<std::string> {
            if (argument.empty() || argument == "on")
                flag = true;
            else if (argument == "off")
                flag = false;
            else
                return "expected on or off: " + line;
            return std::nullopt;
        };
        if (name == "silent") return on_off(m_silent);
        if (name == "unknown") return on_off(m_unknown);
        if (name == "stall") return on_off(m_stall);
        if (name == "split") {
            m_split_next = true;
        } else if (name == "rest") {
            const auto held =
                std::find_if(m_output.begin(), m_output.end(), [](const Chunk& c) { return c.held; });
            if (held == m_output.end()) return "no line is held: " + line;
            held->held = false;
        } else if (name == "clock") {
            if (argument != "manual") return "expected manual: " + line;
            if (!m_manual_now) m_manual_now = Clock::now();
        } else if (name == "tick") {
            const auto steps = argument.empty() ? std::optional(1) : parse_int(argument);
            if (!steps || *steps < 0) return "expected a number of steps: " + line;
            if (!m_manual_now) return "the clock is not manual: " + line;
            *m_manual_now += *steps * seconds(msdk::STEP_DELAY_S);
            ramp(*m_manual_now);
        } else if (name == "garbage") {
            send(GARBAGE_TEXT);
        } else if (name == "say") {
            send(argument);
        } else if (name == "vanish") {
            vanish();
        } else {
            return "unknown command: " + line;
        }
        return std::nullopt;
    }

    // Serves the device and the control input until the control input ends.
    void run() {
        std::string control_input;
        for (;;) {
            const auto now = this->now();
            ramp(now);
            look_for_client();
            flush_due_output();

            // A hang-up shows in every poll of the master: it is polled only while a client has
            // the device open, and looked at every CLIENT_LOOK otherwise.
            std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {m_master, 0, 0}}};
            nfds_t count = 1;
            if (m_client) {
                fds[1].events = static_cast<short>((m_stall ? 0 : POLLIN) | (output_due() ? POLLOUT : 0));
                count = 2;
            }
            ::poll(fds.data(), count, wait_ms(now));

            if (fds[0].revents != 0 && !read_control(control_input)) return;
            // A control command just applied may have stalled the device or made it vanish.
            if (count == 2 && m_client && fds[1].revents != 0) serve_device(fds[1].revents);
        }
    }

private:
    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "board_sim: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }

    // Queues a line of the board; `firmware` lines obey the silent switch.
    void send(std::string_view text, bool firmware = false) {
        if (firmware && m_silent) return;
        const std::string line = std::string(text) + std::string(LINE_END);
        if (m_split_next) {
            m_split_next = false;
            const std::size_t half = text.size() / 2;
            m_output.push_back({line.substr(0, half)});
            m_output.push_back({line.substr(half), true});
        } else {
            m_output.push_back({line});
        }
    }

    void vanish() {
        if (m_master < 0) return;
        ::close(m_master);
        m_master = -1;
        m_client = false;
        m_output.clear();
    }

    void look_for_client() {
        if (m_master < 0 || m_client) return;
        pollfd fd{m_master, 0, 0};
        ::poll(&fd, 1, 0);
        m_client = (fd.revents & POLLHUP) == 0;
    }

    // The board's time: the real clock's, or the manual one's.
    Clock::time_point now() const { return m_manual_now ? *m_manual_now : Clock::now(); }

    bool output_due() const { return !m_output.empty() && !m_output.front().held; }

    void flush_due_output() {
        // Without a client the device keeps what it is given for the next one.
        while (m_master >= 0 && output_due()) {
            auto& chunk = m_output.front();
            const auto n = ::write(m_master, chunk.bytes.data(), chunk.bytes.size());
            if (n < 0) return;  // full: tried again when poll() or the next look says so
            chunk.bytes.erase(0, static_cast<std::size_t>(n));
            if (!chunk.bytes.empty()) return;
            m_output.pop_front();
        }
    }

    int wait_ms(Clock::time_point now) const {
        auto wait = std::chrono::milliseconds(200);
        auto until = [&](Clock::time_point at) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        };
        // A manual clock moves only by control commands, which wake the poll themselves.
        if (m_ramp_next && !m_manual_now) until(*m_ramp_next);
        if (m_master >= 0 && !m_client)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(CLIENT_LOOK));
        return static_cast<int>(wait.count());
    }

    // Reads control input; false at its end.
    bool read_control(std::string& input) {
        char buffer[1024];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        input.append(buffer, static_cast<std::size_t>(n));
        for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            const auto error = control(line);
            const std::string reply = error ? "error: " + *error + "\n" : "ok\n";
            write_fully(STDOUT_FILENO, reply);
        }
        return true;
    }

    void serve_device(short revents) {
        if ((revents & POLLIN) != 0 && !m_stall) {
            char buffer[4096];
            for (;;) {
                const auto n = ::read(m_master, buffer, sizeof buffer);
                if (n <= 0) break;
                m_rx.append(buffer, static_cast<std::size_t>(n));
            }
            for (auto end = m_rx.find('\n'); end != std::string::npos; end = m_rx.find('\n')) {
                const std::string line = m_rx.substr(0, end + 1);
                m_rx.erase(0, end + 1);
                receive(line);
            }
        }
        if ((revents & (POLLHUP | POLLERR)) != 0) m_client = false;
    }

    void receive(const std::string& raw) {
        if (m_log >= 0) write_fully(m_log, raw);
        std::string line = raw.substr(0, raw.size() - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return;
        const auto command = msdk::detail::firmware_check_frame(line);
        if (!command) return send("ERR CRC", true);
        const auto words = split_words(*command);
        const auto joint = [&]() -> std::optional<int> {
            const auto j = parse_int(words.at(1));
            return j && *j >= 0 && *j < msdk::NUM_JOINTS ? j : std::nullopt;
        };
        const std::string verb = words.empty() ? "" : words[0];
        if (verb == "SET" && words.size() == 3) {
            const auto j = joint();
            const auto angle = parse_int(words[2]);
            if (!j || !angle) return send("ERR CMD", true);
            const int limited = std::clamp(*angle, 0, 180);
            m_targets[static_cast<std::size_t>(*j)] = limited;
            start_ramp();
            return send("OK SET " + std::to_string(*j) + " " + std::to_string(limited), true);
        }
        if ((verb == "HOME" || verb == "STOP" || verb == "GET") && words.size() == 1) {
            if (verb == "HOME") {
                m_targets.fill(90);
                start_ramp();
            } else if (verb == "STOP") {
                m_targets = m_positions;
            } else {
                std::string report = "POS";
                for (int p : m_positions) report += " " + std::to_string(p);
                return send(m_unknown ? report + " ?" : report, true);
            }
            return send("OK " + verb, true);
        }
        if ((verb == "HOLD" || verb == "RELEASE") && (words.size() == 1 || (words.size() == 2 && joint()))) {
            return send("OK " + verb, true);
        }
        send("ERR CMD", true);
    }

    void start_ramp() {
        if (!m_ramp_next) m_ramp_next = now() + seconds(msdk::STEP_DELAY_S);
    }

    void ramp(Clock::time_point now) {
        while (m_ramp_next && now >= *m_ramp_next) {
            bool moving = false;
            for (std::size_t j = 0; j < m_positions.size(); ++j) {
                const int left = m_targets[j] - m_positions[j];
                m_positions[j] += std::clamp(left, -msdk::STEP_DEGREES, msdk::STEP_DEGREES);
                moving = moving || m_positions[j] != m_targets[j];
            }
            m_ramp_next = moving ? std::optional(*m_ramp_next + seconds(msdk::STEP_DELAY_S)) : std::nullopt;
        }
    }

    int m_master = -1;
    int m_log = -1;
    std::string m_device;
    // A client had the device open at the last look.
    bool m_client = false;
    bool m_silent = false;
    bool m_unknown = false;
    bool m_stall = false;
    bool m_split_next = false;
    // Received bytes after the last line feed.
    std::string m_rx;
    std::deque<Chunk> m_output;
    // Set once the clock is manual: the board's time, moved only by "tick".
    std::optional<Clock::time_point> m_manual_now;
    std::array<int, msdk::NUM_JOINTS> m_positions{};
    std::array<int, msdk::NUM_JOINTS> m_targets{};
    std::optional<Clock::time_point> m_ramp_next;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> log_path;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "board_sim: unexpected argument %s\n", arg.c_str());
            return 2;
        }
        arg.erase(0, 2);
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (name == "log") {
            log_path = value;
        } else {
            commands.push_back(name);
            if (!value.empty()) commands.back().append(" ").append(value);
        }
    }

    Board board(log_path);
    for (const auto& command : commands) {
        if (const auto error = board.control(command)) {
            std::fprintf(stderr, "board_sim: %s\n", error->c_str());
            return 2;
        }
    }
    board.greet();
    const std::string first_line = board.device() + "\n";
    write_fully(STDOUT_FILENO, first_line);
    board.run();
    return 0;
}
