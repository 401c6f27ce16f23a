// Latencies of the board connection on a pseudo-terminal: a joint command from set_joint to its
// complete frame on the other side (against a raw write() on the same terminal), a board line to
// its arrival on `incoming`, and disconnect.
//
// A desk sends a command now and then, not back to back: the writer thread sleeps between them
// and its wake-up is part of every command's time. So before the usual benchmark table the
// program times commands 0.5 ms apart in interleaved rounds: set_joint to the whole frame on the
// other side, a plain write() of the same frame on the same terminal, and, where pyserial is
// installed, a Python desk of the same design (controller_reference.py beside this file). It
// prints the medians and their ratios; only ratios within one run mean anything on a busy
// machine. Beside them it times a bare hand-off: a thread woken through a futex word that writes
// the frame, with no queue, lock or framing; no design in which a writer thread does the writing
// can beat it, so it shows how much of set_joint's time any such design must spend.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/serial_port.h"
#include "reference_figures.h"

namespace msdk = manipulator_sdk;

namespace {

// The controllers here run at the fastest line speed the port takes: the writer hands frames on
// no faster than the line sends them, and at 115200 baud that pace (about 1 ms a frame), not the
// hand-off that these figures are about, would set every time.
constexpr int FAST_LINE_BAUD = 4'000'000;

// The master side of a pseudo-terminal standing in for the board.
class Terminal {
public:
    Terminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_device = ptsname(m_master);
    }
    ~Terminal() { ::close(m_master); }
    const std::string& device() const { return m_device; }

    // Reads until a line feed arrives.
    void read_line() const {
        char buf[256];
        for (;;) {
            pollfd pfd{m_master, POLLIN, 0};
            poll(&pfd, 1, 1000);
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("board side read failed");
            if (std::string_view(buf, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
                return;
        }
    }
    void write_line(std::string_view line) const {
        if (::write(m_master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("board side write failed");
    }

private:
    int m_master = -1;
    std::string m_device;
};

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The idle time between two commands.
constexpr auto COMMAND_GAP = 500us;

// The terminal's device opened raw (8N1, as the controller's port sets it up), for plain write().
class RawDevice {
public:
    explicit RawDevice(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        termios tio{};
        if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0) throw std::runtime_error("cannot open " + device);
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~RawDevice() { ::close(m_fd); }
    void write_all(std::string_view bytes) const {
        if (::write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("plain write failed");
    }

private:
    int m_fd;
};

// The least a hand-off to a writer thread costs: a thread asleep on a futex word that writes a
// fixed line on `device` each time the word changes.
class BareHandoff {
public:
    BareHandoff(const RawDevice& device, std::string line)
        : m_device(device), m_line(std::move(line)), m_thread([this] { run(); }) {}
    ~BareHandoff() {
        m_running = false;
        hand_over();
        m_thread.join();
    }
    BareHandoff(const BareHandoff&) = delete;
    BareHandoff& operator=(const BareHandoff&) = delete;

    void hand_over() {
        m_word.fetch_add(1);
        futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    void run() {
        std::uint32_t seen = m_word.load();
        while (m_running) {
            futex(FUTEX_WAIT_PRIVATE, seen);
            const std::uint32_t now = m_word.load();
            if (now == seen || !m_running) continue;
            seen = now;
            m_device.write_all(m_line);
        }
    }
    long futex(int operation, std::uint32_t value) {
        return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), operation, value, nullptr,
                         nullptr, 0);
    }

    const RawDevice& m_device;
    const std::string m_line;
    std::atomic<std::uint32_t> m_word{0};
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// Microseconds from `send` until the whole frame is on the other side, for one command after
// the gap.
template <typename Send>
double command_us(const Terminal& board, Send&& send) {
    std::this_thread::sleep_for(COMMAND_GAP);
    const auto start = Clock::now();
    send();
    board.read_line();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The Python desk of controller_reference.py, kept running so that its rounds interleave with
// ours on a warm interpreter: each round is a number of commands written to its standard input,
// answered by the round's median on its standard output.
class PythonDesk {
public:
    // The median of one round of `commands`, or a negative value when the desk does not run
    // (no pyserial).
    double round_us(int commands) {
        const auto answer = m_child.ask(std::to_string(commands));
        double median = -1;
        if (!answer || std::sscanf(answer->c_str(), "%lf", &median) != 1) return -1;
        return median;
    }

private:
    bench_support::PythonChild m_child{
        "controller_reference.py", {"--rounds"}, bench_support::PythonChild::Stderr::Quiet};
};

void print_ratios_with_gap() {
    Terminal board;
    // Opened first: the controller's port then takes the device for itself.
    const RawDevice raw(board.device());
    msdk::ArmController controller(FAST_LINE_BAUD);
    controller.connect(board.device());
    const std::string line = msdk::frame("SET 0 90") + "\n";
    constexpr int ROUNDS = 21, COMMANDS = 100;
    PythonDesk python_desk;
    BareHandoff handoff(raw, line);
    std::vector<double> set_joint, plain, bare, python;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < COMMANDS; ++i) {
            set_joint.push_back(command_us(board, [&] { controller.set_joint(0, 90); }));
            plain.push_back(command_us(board, [&] { raw.write_all(line); }));
            bare.push_back(command_us(board, [&] { handoff.hand_over(); }));
        }
        // The Python desk's round between ours, so that all three see the same machine.
        if (const double python_us = python_desk.round_us(COMMANDS); python_us > 0)
            python.push_back(python_us);
    }
    controller.disconnect();
    const double set_joint_us = bench_support::median(set_joint), plain_us = bench_support::median(plain),
                 bare_us = bench_support::median(bare);
    std::printf(
        "command to whole frame on the other side, %lld us apart, median of %d: set_joint %.1f us, "
        "plain write() %.1f us, %.2fx plain write(); bare hand-off to a writer thread %.1f us, "
        "%.2fx plain write()\n",
        static_cast<long long>(COMMAND_GAP.count()), ROUNDS * COMMANDS, set_joint_us, plain_us,
        set_joint_us / plain_us, bare_us, bare_us / plain_us);
    if (!python.empty()) {
        const double python_us = bench_support::median(python);
        std::printf(
            "Python desk of the same design on pyserial, median of its %zu rounds' medians: %.1f us, "
            "%.2fx set_joint, %.2fx the bare hand-off\n",
            python.size(), python_us, python_us / set_joint_us, python_us / bare_us);
    } else {
        std::printf("Python desk: controller_reference.py did not run (pyserial missing?)\n");
    }
    std::fflush(stdout);
}

void BM_RawWriteToFrameOnTheOtherSide(benchmark::State& state) {
    Terminal board;
    // The same line settings as the controller's port, without its threads.
    msdk::SerialPort port(board.device());
    std::string line = msdk::frame("SET 0 90") + "\n";
    for (auto _ : state) {
        port.write_all(line);
        board.read_line();
    }
}
BENCHMARK(BM_RawWriteToFrameOnTheOtherSide)->UseRealTime();

void BM_SetJointToFrameOnTheOtherSide(benchmark::State& state) {
    Terminal board;
    msdk::ArmController controller(FAST_LINE_BAUD);
    controller.connect(board.device());
    for (auto _ : state) {
        controller.set_joint(0, 90);
        board.read_line();
    }
    controller.disconnect();
}
BENCHMARK(BM_SetJointToFrameOnTheOtherSide)->UseRealTime();

void BM_BoardLineToIncoming(benchmark::State& state) {
    Terminal board;
    msdk::ArmController controller(FAST_LINE_BAUD);
    controller.connect(board.device());
    for (auto _ : state) {
        board.write_line("POS 90 90 90 90 90\n");
        if (!controller.incoming().get(1.0)) state.SkipWithError("line did not arrive");
    }
    controller.disconnect();
}
BENCHMARK(BM_BoardLineToIncoming)->UseRealTime();

void BM_DisconnectIdle(benchmark::State& state) {
    Terminal board;
    msdk::ArmController controller(FAST_LINE_BAUD);
    for (auto _ : state) {
        state.PauseTiming();
        // The closing thread of the previous round may still hold the device for a moment.
        for (int tries = 0; !controller.is_connected(); ++tries) {
            try {
                controller.connect(board.device());
            } catch (const msdk::SerialError&) {
                if (tries > 1000) throw;
                usleep(1000);
            }
        }
        state.ResumeTiming();
        controller.disconnect();
    }
}
BENCHMARK(BM_DisconnectIdle)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::figures_then_table(argc, argv, print_ratios_with_gap);
}
