// The emergency stop behind a flood, on a board that reads at the line's speed: a pseudo-terminal
// whose other side takes 115200 baud's worth of bytes a second (11,520), as the board's serial
// line does. Two threads flood the controller with hold() and set_joint() as fast as it takes
// them; after the flood, stop() is pressed, and the benchmark reports how long STOP took to reach
// the board (a whole "STOP*66" line read by it), the process's peak resident memory during the
// flood, and what went through.
//
// The flood lasts 2 s by default; `--flood_s=60` floods for a minute (the memory case).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "manipulator_sdk/arm_controller.h"
#include "process_memory.h"

namespace msdk = manipulator_sdk;
using Clock = std::chrono::steady_clock;

namespace {

int g_flood_s = 2;

// The board's side of a pseudo-terminal, reading no faster than the line delivers: every
// millisecond it takes what the line has carried since, and notes when a whole "STOP*66" line
// has come after `watch_from`.
class ThrottledBoard {
public:
    ThrottledBoard() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_device = ptsname(m_master);
        m_reader = std::thread([this] { read_loop(); });
    }
    ~ThrottledBoard() {
        m_going.store(false);
        m_reader.join();
        ::close(m_master);
    }
    const std::string& device() const { return m_device; }
    // From now on a whole STOP line is noted.
    void watch_for_stop() { m_watching.store(true); }
    // When the first whole STOP line came since watch_for_stop(), or no value yet.
    std::optional<Clock::time_point> stop_seen() const {
        const auto ticks = m_stop_seen.load();
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }
    std::size_t bytes_read() const { return m_bytes.load(); }

private:
    void read_loop() {
        constexpr double BYTES_PER_S = msdk::BAUD_RATE / 10.0;
        const auto start = Clock::now();
        double allowed = 0;
        std::string line;
        char buffer[4096];
        while (m_going.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double carried = std::chrono::duration<double>(Clock::now() - start).count() * BYTES_PER_S;
            const auto want = static_cast<std::size_t>(carried - allowed);
            if (want == 0) continue;
            // Nothing waiting means the line stood idle, and that time is not made up later.
            const ssize_t got = ::read(m_master, buffer, std::min(want, sizeof buffer));
            if (got <= 0) {
                allowed = carried;
                continue;
            }
            // Less than the line carried: it stood idle part of the time, which is not made up.
            allowed = static_cast<std::size_t>(got) < want ? carried : allowed + static_cast<double>(got);
            m_bytes += static_cast<std::size_t>(got);
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                if (line == "STOP*66" && m_watching.load() && m_stop_seen.load() == 0)
                    m_stop_seen.store(Clock::now().time_since_epoch().count());
                line.clear();
            }
        }
    }

    int m_master = -1;
    std::string m_device;
    std::atomic<bool> m_going{true};
    std::atomic<bool> m_watching{false};
    std::atomic<Clock::rep> m_stop_seen{0};
    std::atomic<std::size_t> m_bytes{0};
    std::thread m_reader;
};

void BM_StopAfterFlood(benchmark::State& state) {
    const int flood_s = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ThrottledBoard board;
        msdk::ArmController controller;
        controller.connect(board.device());
        const double rss_start = bench_support::status_mib("VmRSS");
        bench_support::reset_peak_memory();

        std::atomic<bool> flooding{true};
        std::atomic<std::size_t> frames{0};
        auto flood = [&](bool with_set_joint) {
            try {
                for (int n = 0; flooding.load(); ++n, ++frames) {
                    if (with_set_joint)
                        controller.set_joint(n % 4, 60 + n % 60);
                    else
                        controller.hold(0);
                }
            } catch (const std::exception&) {
                // The link went: the flood ends; the missing STOP shows it.
            }
        };
        std::vector<std::thread> flooders;
        flooders.emplace_back(flood, false);
        flooders.emplace_back(flood, true);
        std::this_thread::sleep_for(std::chrono::seconds(flood_s));
        const double peak_rss = bench_support::status_mib("VmHWM");
        const std::size_t flood_frames = frames.load();

        board.watch_for_stop();
        const auto pressed = Clock::now();
        controller.stop();
        flooding.store(false);
        for (auto& flooder : flooders) flooder.join();
        const auto deadline = pressed + std::chrono::seconds(10);
        while (!board.stop_seen() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto seen = board.stop_seen();
        controller.disconnect();

        state.counters["stop_delay_ms"] =
            seen ? std::chrono::duration<double, std::milli>(*seen - pressed).count() : -1.0;
        state.counters["rss_start_mib"] = rss_start;
        state.counters["peak_rss_mib"] = peak_rss;
        state.counters["frames_queued_per_s"] = double(flood_frames) / flood_s;
        state.counters["board_bytes_per_s"] = double(board.bytes_read()) / flood_s;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--flood_s=", 10) == 0)
            g_flood_s = std::atoi(argv[i] + 10);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::RegisterBenchmark("BM_StopAfterFlood", BM_StopAfterFlood)
        ->ArgName("flood_s")
        ->Arg(g_flood_s)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
