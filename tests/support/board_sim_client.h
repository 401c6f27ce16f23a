#pragma once
// Starts the simulated board (board_sim) for a test, drives its switches and shows what it
// received. The program's header comment lists its behaviour and its control commands.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

class BoardSim {
public:
    // Starts board_sim with start flags such as "--silent" or "--say=HELLO" and waits for its
    // device path; throws std::runtime_error when it does not start.
    explicit BoardSim(const std::vector<std::string>& flags = {});
    // Ends the program (it ends when its control input closes; it is killed after 2 s).
    ~BoardSim();
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // The device path of the simulated board's pseudo-terminal.
    const std::string& device() const { return m_device; }
    // Applies a control command such as "silent on", "split" or "vanish" and returns once the
    // board has applied it; throws std::runtime_error when the board refuses it.
    void control(const std::string& command);
    // Every line the board has received, raw, each with its line feed, oldest first.
    std::vector<std::string> received() const;
    // received() once it holds at least `count` lines, or when `timeout_s` seconds have passed;
    // the default is far beyond what a line takes to reach the board.
    std::vector<std::string> wait_received(std::size_t count, double timeout_s = 30.0) const;

private:
    // Ends the program and removes its files; does nothing the second time.
    void stop();
    // The next line of the board's control output, without its line feed.
    std::string read_reply(double timeout_s);

    pid_t m_pid = -1;
    int m_control = -1;
    std::string m_directory;
    std::string m_log_path;
    std::string m_device;
    // Control output after the last line feed.
    std::string m_replies;
};

}  // namespace test_support
