// The desk with the emulator: time from a press of "Открыть 3D-эмулятор" to its window on screen
// and to the arm's first frame in it, the process's CPU use over 10 s of the idle desk, without
// and with the emulator open, and what 30 openings and closings leave in memory.
// Needs a display: xvfb-run -a ./build/pc_app/desk_emulator_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <string>

#include "gui.h"
#include "process_memory.h"

using namespace manipulator_desk;

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QPushButton* open_button(const ManipulatorGUI& gui) {
    for (QPushButton* button : gui.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Открыть 3D-эмулятор")) return button;
    qFatal("no emulator button");
}

// The emulator's window, if one is on screen.
QWindow* emulator_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->inherits("Qt3DExtras::Qt3DWindow") && window->isVisible()) return window;
    return nullptr;
}

// True once the centre of the window shows the arm's orange rather than the background.
bool shows_the_arm(QWindow* window) {
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    return centre.red() > 120 && centre.red() > centre.green() + 40;
}

// Closes the emulator's window as its user would and waits for the desk to release it.
void close_emulator() {
    QPointer<QWindow> window = emulator_window();
    if (!window) return;
    window->close();
    if (!QTest::qWaitFor([&] { return window.isNull(); }, 5000)) qFatal("the emulator was not released");
    // The desk empties its slot at the frame step after the close, 16 ms at most.
    QTest::qWait(100);
}

struct Desk {
    ManipulatorGUI gui;
    Desk() {
        gui.show();
        if (!QTest::qWaitForWindowExposed(&gui)) qFatal("the desk was not shown");
    }
};

// From the press of the button to the emulator's window exposed (range 0) or to the arm's first
// frame in it (range 1).
void BM_OpenEmulatorFromButton(benchmark::State& state) {
    const bool first_frame = state.range(0) != 0;
    Desk desk;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        open_button(desk.gui)->click();
        QWindow* window = emulator_window();
        if (!window) {
            state.SkipWithError("the emulator did not open");
            return;
        }
        if (!QTest::qWaitForWindowExposed(window)) qFatal("the emulator was not shown");
        if (first_frame) {
            while (!shows_the_arm(window)) QTest::qWait(5);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        close_emulator();
    }
    state.SetLabel(first_frame ? "to the arm's first frame" : "to the window exposed");
}
BENCHMARK(BM_OpenEmulatorFromButton)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU of the whole process (the desk's polls, Qt 3D's threads) over 10 s of the idle desk, as a
// percentage of one core; range 1 with the emulator open and stepped every 16 ms.
void BM_IdleDeskCpu(benchmark::State& state) {
    const bool with_emulator = state.range(0) != 0;
    Desk desk;
    if (with_emulator) {
        open_button(desk.gui)->click();
        if (!emulator_window()) {
            state.SkipWithError("the emulator did not open");
            return;
        }
    }
    QTest::qWait(1000);  // past the first frames
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(10000);
        state.counters["cpu_percent"] =
            100.0 * (cpu_seconds() - cpu_start) / (double(wall.nsecsElapsed()) * 1e-9);
    }
    close_emulator();
    state.SetLabel(with_emulator ? "emulator open" : "no emulator");
}
BENCHMARK(BM_IdleDeskCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The emulator opened with the button, shown for a moment and closed by its user, 30 times: RSS
// after the last against after the first (goal: under 10 MB), and of that the anonymous memory;
// the rest is shared libraries' code paged in.
void BM_OpenCloseCyclesMemory(benchmark::State& state) {
    constexpr int CYCLES = 30;
    Desk desk;
    auto cycle = [&] {
        open_button(desk.gui)->click();
        QWindow* window = emulator_window();
        if (!window || !QTest::qWaitForWindowExposed(window)) qFatal("the emulator was not shown");
        QTest::qWait(100);
        close_emulator();
    };
    bench_support::record_memory_growth(state, CYCLES, cycle);
}
BENCHMARK(BM_OpenCloseCyclesMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
