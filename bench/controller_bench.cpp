// Latencies of the board connection on a pseudo-terminal: a joint command from set_joint to its
// complete frame on the other side (against a raw write() on the same terminal), a board line to
// its arrival on `incoming`, and disconnect.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/serial_port.h"

namespace msdk = manipulator_sdk;

namespace {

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
            if (std::string_view(buf, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) return;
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
    msdk::ArmController controller;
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
    msdk::ArmController controller;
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
    msdk::ArmController controller;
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

BENCHMARK_MAIN();
