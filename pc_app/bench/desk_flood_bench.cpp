// A board that floods the desk for 10 s through a pseudo-terminal, read by the real controller and
// shown by the window (log, panel, sliders): position reports at 2,000 and 20,000 lines a second
// and at 1 MB a second, as a board with a native USB serial port sends regardless of the line
// speed; and the same reports at 1 and 8 MB a second without their line ends, as a broken board
// sends them. Reports the longest stall of the window's event loop, the process's CPU use and its
// peak resident memory during the flood, and how long a close requested during the flood takes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "gui.h"
#include "process_memory.h"

using namespace manipulator_desk;

namespace {

constexpr int FLOOD_SECONDS = 10;
// Lines are written in bursts every 10 ms, as a USB serial chip delivers them.
constexpr int BURST_MS = 10;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes `bytes` to the pseudo-terminal's non-blocking `master`, waiting while the reader falls
// behind, for as long as `going` holds; counts what was written in `sent`. False when the write
// failed.
bool write_while(int master, std::string_view bytes, const std::atomic<bool>& going,
                 std::atomic<std::size_t>& sent) {
    while (!bytes.empty() && going.load()) {
        const ssize_t written = write(master, bytes.data(), bytes.size());
        if (written < 0 && errno != EAGAIN) return false;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            sent += static_cast<std::size_t>(written);
        } else {
            pollfd writable{master, POLLOUT, 0};
            poll(&writable, 1, BURST_MS);
        }
    }
    return true;
}

// The flood's rate: range(0) lines a second, or, when it is 0, range(1) bytes a second; position
// reports when range(2) is 1, or, when it is 0, the same reports with blanks for their line ends:
// one line that never ends, which the reader hands on in pieces.
void BM_DeskUnderFlood(benchmark::State& state) {
    const auto lines_per_second = static_cast<std::size_t>(state.range(0));
    const auto bytes_per_second = static_cast<std::size_t>(state.range(1));
    const bool line_feeds = state.range(2) != 0;
    for (auto _ : state) {
        // Non-blocking, so that the board stops at once when the flood ends, even when the desk
        // has stopped reading by then.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        const QString device = QString::fromLocal8Bit(ptsname(master));
        DeskServices services;
        services.list_ports = [device] {
            PortRecord port;
            port.device = device;
            return QList<PortRecord>{port};
        };
        ManipulatorGUI gui(services);
        gui.resize(1000, 700);
        gui.show();
        for (QPushButton* button : gui.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Подключить")) button->click();
        QTest::qWait(300);

        const double rss_start = bench_support::status_mib("VmRSS");
        bench_support::reset_peak_memory();
        std::atomic<bool> flooding{true};
        // What the board got written in the flood's time: the pseudo-terminal holds it back to the
        // desk's pace of reading.
        std::atomic<std::size_t> sent{0};
        std::thread board([&] {
            const std::size_t lines_per_burst = lines_per_second * BURST_MS / 1000;
            const std::size_t bytes_per_burst = bytes_per_second * BURST_MS / 1000;
            auto next = std::chrono::steady_clock::now();
            int n = 0;
            const char* line_end = line_feeds ? "\r\n" : "  ";
            while (flooding.load()) {
                std::string burst;
                for (std::size_t i = 0;
                     lines_per_second ? i < lines_per_burst : burst.size() < bytes_per_burst; ++i, ++n)
                    burst += "POS " + std::to_string(n % 180) + " 90 91 92 93" + line_end;
                if (!write_while(master, burst, flooding, sent)) break;
                next += std::chrono::milliseconds(BURST_MS);
                std::this_thread::sleep_until(next);
            }
        });

        // A 1 ms timer: the longest gap between its runs is the longest stall of the loop.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last) longest = std::max(longest, now - last);
            last = now;
        });
        probe.start(1);
        const double cpu_start = cpu_seconds();
        QTest::qWait(FLOOD_SECONDS * 1000);
        const double cpu_used = cpu_seconds() - cpu_start;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        const double sent_in_flood = double(sent.load());
        const double log_lines = double(gui.findChild<QPlainTextEdit*>()->document()->blockCount() - 1);

        // The close is requested as the window system requests it, behind whatever the event loop
        // has queued, while the board still floods; it has taken effect once the window is hidden.
        QElapsedTimer closing;
        closing.start();
        QMetaObject::invokeMethod(&gui, &QWidget::close, Qt::QueuedConnection);
        while (gui.isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        const double close_ms = double(closing.nsecsElapsed()) / 1e6;
        flooding.store(false);
        board.join();

        state.counters["longest_stall_ms"] = double(longest) / 1e6;
        state.counters["cpu_percent"] = 100.0 * cpu_used / wall;
        state.counters["rss_start_mib"] = rss_start;
        state.counters["peak_rss_mib"] = bench_support::status_mib("VmHWM");
        state.counters["log_lines"] = log_lines;
        state.counters["close_ms"] = close_ms;
        state.counters["sent_mb_per_s"] = sent_in_flood / wall / 1e6;
        close(master);
    }
}
BENCHMARK(BM_DeskUnderFlood)
    ->ArgNames({"lines_per_s", "bytes_per_s", "line_feeds"})
    ->Args({2'000, 0, 1})
    ->Args({20'000, 0, 1})
    ->Args({0, 1'000'000, 1})
    ->Args({0, 1'000'000, 0})
    ->Args({0, 8'000'000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
