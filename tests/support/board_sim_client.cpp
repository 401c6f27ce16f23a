/*
 * Runs board_sim as a child process for one test and talks to it over a single socket pair. The
 * constructor makes a private temporary directory, starts the program with its log in that
 * directory plus the test's flags, and reads the device path as its first reply. control() then
 * sends one command line and waits for "ok", with read_reply keeping any partial line in
 * m_replies, while received() and wait_received() read the log file. stop() closes the socket,
 * which ends the program's input, then reaps or kills it and removes the directory; the destructor
 * and a failed start both call it.
 */
#include "board_sim_client.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// How long the program may take to start or to answer a control command: far beyond what it
// takes even on a busy machine; only a program that hangs runs into it.
constexpr double REPLY_LIMIT_S = 30.0;

std::runtime_error failure(const std::string& what) { return std::runtime_error("board_sim: " + what); }

}  // namespace

BoardSim::BoardSim(const std::vector<std::string>& flags) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable and keep its
    // length.
    std::string directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/board_sim.XXXXXX";
    if (!::mkdtemp(directory.data()))
        throw failure(std::string("cannot make a directory: ") + std::strerror(errno));
    m_directory = directory;
    m_log_path = m_directory + "/received.log";

    // One socket carries both control directions; unlike a pipe it never raises SIGPIPE here
    // when the program has died (send with MSG_NOSIGNAL).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::filesystem::remove_all(m_directory);
        throw failure(std::string("cannot make a socket pair: ") + std::strerror(errno));
    }
    std::vector<std::string> args{BOARD_SIM_PATH, "--log=" + m_log_path};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    // The program's standard input and output are the same socket end, so its replies come back on
    // ends[0], where commands also go out.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&m_pid, BOARD_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    m_control = ends[0];
    if (spawned != 0) {
        m_pid = -1;
        ::close(m_control);
        std::filesystem::remove_all(m_directory);
        throw failure(std::string("cannot start " BOARD_SIM_PATH ": ") + std::strerror(spawned));
    }
    try {
        m_device = read_reply(REPLY_LIMIT_S);
    } catch (...) {
        // A constructor that throws runs no destructor, so stop() is called here to reap the child
        // and remove the directory before the error goes on.
        stop();
        throw;
    }
}

BoardSim::~BoardSim() { stop(); }

void BoardSim::stop() {
    if (m_control >= 0) ::close(m_control);
    m_control = -1;
    if (m_pid > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // waitpid returns 0 while the child still runs; with its control input closed, board_sim
        // leaves its loop and ends on its own.
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_pid = -1;
    }
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        m_directory.clear();
    }
}

std::string BoardSim::read_reply(double timeout_s) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    for (;;) {
        // Lines already buffered are returned first, since one read can bring several lines.
        if (auto end = m_replies.find('\n'); end != std::string::npos) {
            std::string line = m_replies.substr(0, end);
            m_replies.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{m_control, POLLIN, 0};
        // poll returns 0 on timeout and a negative value on error; both throw.
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) throw failure("no reply in time");
        char buffer[512];
        const auto n = ::read(m_control, buffer, sizeof buffer);
        if (n <= 0) throw failure("the program has ended");
        m_replies.append(buffer, static_cast<std::size_t>(n));
    }
}

void BoardSim::control(const std::string& command) {
    const std::string line = command + "\n";
    // MSG_NOSIGNAL makes a send to a dead program fail with an error instead of a signal; a
    // partial send also counts as failure.
    if (::send(m_control, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        throw failure("cannot send \"" + command + "\"");
    }
    const std::string reply = read_reply(REPLY_LIMIT_S);
    // A refused command's reply, "error: <reason>", becomes the exception text.
    if (reply != "ok") throw failure(reply);
}

std::vector<std::string> BoardSim::received() const {
    std::ifstream in(m_log_path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    // Only text up to a line feed is returned, each line keeping its feed; a last line still being
    // written is left out.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end + 1 - start));
    }
    return lines;
}

std::vector<std::string> BoardSim::wait_received(std::size_t count, double timeout_s) const {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    for (;;) {
        auto lines = received();
        // At the deadline the lines found so far are returned, even if there are fewer than count.
        if (lines.size() >= count || Clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace test_support
