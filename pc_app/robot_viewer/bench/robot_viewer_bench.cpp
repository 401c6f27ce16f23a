// Costs of the emulator: opening it, one frame step idle and moving, the ramp alone, and the
// process's CPU use over 10 s of the desk's 16 ms frame steps, idle and with the arm moving.
// Needs a display: xvfb-run -a ./build/pc_app/robot_viewer/robot_viewer_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>

#include "joint_ramp.h"
#include "process_memory.h"
#include "qt3d_robot_viewer.h"

namespace {

using robot_viewer::Qt3DRobotViewer;

const QString MODEL = QStringLiteral(ROBOT_VIEWER_DATA_DIR "/assets/my_robot.glb");

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::unique_ptr<Qt3DRobotViewer> open_viewer() {
    auto viewer = std::make_unique<Qt3DRobotViewer>(MODEL);
    if (!QTest::qWaitForWindowExposed(viewer->window())) qFatal("the emulator's window was not shown");
    return viewer;
}

// Runs the desk's frame step every 16 ms for `ms` milliseconds.
void run_frames(Qt3DRobotViewer& viewer, int ms, bool moving) {
    QEventLoop loop;
    QTimer timer;
    int frame = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // A new target every half second keeps the joints ramping.
        if (moving && frame++ % 30 == 0)
            for (int j = 0; j < 5; ++j) viewer.set_target(j, frame % 60 == 1 ? 40.0 : 140.0);
        viewer.step_frame();
    });
    timer.start(16);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// From the constructor call to the window shown on screen.
void BM_OpenEmulator(benchmark::State& state) {
    for (auto _ : state) {
        auto viewer = open_viewer();
        state.PauseTiming();
        viewer->destroy();
        viewer.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEmulator)->Unit(benchmark::kMillisecond)->Iterations(5);

// From the constructor call to the arm's first frame on screen (polled every 5 ms).
void BM_OpenEmulatorToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto viewer = open_viewer();
        Qt3DExtras::Qt3DWindow* window = viewer->window();
        const QPoint centre(window->width() / 2, window->height() / 2);
        for (;;) {
            const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
            if (shot.pixelColor(centre) != robot_viewer::BACKGROUND_COLOUR.toRgb() &&
                shot.pixelColor(centre).red() > 100)
                break;
            QTest::qWait(5);
        }
        state.PauseTiming();
        viewer->destroy();
        viewer.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEmulatorToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the openings and closings of the emulator leave in memory, done as the desk does them: the
// user closes the window, the desk releases the emulator. RSS after 30 cycles against after the
// first (goal: under 10 MB), and of that the anonymous memory: the rest is code of the shared
// libraries paged in, which the software OpenGL driver's compiler (libLLVM) does over the first
// few openings.
void BM_OpenCloseCyclesMemory(benchmark::State& state) {
    constexpr int CYCLES = 30;
    auto cycle = [] {
        auto viewer = open_viewer();
        run_frames(*viewer, 100, true);
        viewer->window()->close();
        viewer->step_frame();
        viewer->destroy();
        viewer.reset();
        QTest::qWait(50);
    };
    bench_support::record_memory_growth(state, CYCLES, cycle);
}
BENCHMARK(BM_OpenCloseCyclesMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StepFrameIdle(benchmark::State& state) {
    auto viewer = open_viewer();
    for (auto _ : state) viewer->step_frame();
}
BENCHMARK(BM_StepFrameIdle);

void BM_StepFrameMoving(benchmark::State& state) {
    auto viewer = open_viewer();
    int frame = 0;
    for (auto _ : state) {
        if (frame++ % 64 == 0)
            for (int j = 0; j < 5; ++j) viewer->set_target(j, frame % 128 == 1 ? 0.0 : 180.0);
        viewer->advance_angles(0.016);
    }
}
BENCHMARK(BM_StepFrameMoving);

void BM_RampAdvance(benchmark::State& state) {
    robot_viewer::JointRamp ramp;
    int frame = 0;
    for (auto _ : state) {
        if (frame++ % 64 == 0)
            for (int j = 0; j < 5; ++j) ramp.set_target(j, frame % 128 == 1 ? 0.0 : 180.0);
        benchmark::DoNotOptimize(ramp.advance(0.016));
    }
}
BENCHMARK(BM_RampAdvance);

// CPU of the whole process (Qt 3D's threads included) over 10 s, as a percentage of one core.
void BM_CpuOverTenSeconds(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    auto viewer = open_viewer();
    run_frames(*viewer, 1000, false);  // past the first frames
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        run_frames(*viewer, 10000, moving);
        state.counters["cpu_percent"] =
            100.0 * (process_cpu_seconds() - cpu_start) / (wall.nsecsElapsed() * 1e-9);
    }
    state.SetLabel(moving ? "moving" : "idle");
}
BENCHMARK(BM_CpuOverTenSeconds)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QGuiApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
