// Teach mode with long programs in the window on screen: one capture and one removal with 1,000,
// 10,000 and 100,000 steps listed, and the load of a program file of as many steps beside reading
// that file alone (its bytes and the library's reading of them, the part of a load that is not the
// list's). Each action is timed together with the event-loop work that it leaves behind: the list's
// layout and its painting.
//
// Goals: a capture at 100,000 steps under 5 ms; a load within twice the reading of its file.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>

#include "gui.h"
#include "text_files.h"

using namespace manipulator_desk;

namespace {

// A taught program of `steps` steps, each with its own angles, as a file in `dir`.
QString program_file(const QTemporaryDir& dir, std::int64_t steps) {
    manipulator_sdk::Program program;
    program.reserve(static_cast<std::size_t>(steps));
    for (std::int64_t i = 0; i < steps; ++i)
        program.push_back(manipulator_sdk::MoveJoint{{{0, manipulator_sdk::Number(i % 181)},
                                                      {1, 90},
                                                      {2, manipulator_sdk::Number(i % 97)},
                                                      {3, 90},
                                                      {4, 60}},
                                                     false});
    QString path = dir.filePath(QStringLiteral("program-%1.json").arg(steps));
    save_file(path, manipulator_sdk::program_to_json(program));
    return path;
}

// Lets the window do what the last action left for the event loop: layout and painting.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The window on screen in the auto mode with the program file at `path` loaded, its file dialog
// answering that path.
class TeachDesk {
public:
    explicit TeachDesk(const QString& path) : m_gui(services(path)) {
        m_gui.resize(1000, 700);
        m_gui.show();
        for (QRadioButton* mode : m_gui.findChildren<QRadioButton*>())
            if (mode->text() == QStringLiteral("Автоматический / Обучение")) mode->click();
        button(QStringLiteral("Загрузить из файла..."))->click();
        settle();
    }

    // A button of the auto frame (the other frames have buttons of the same texts).
    QPushButton* button(const QString& text) const {
        for (QPushButton* button : frame()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        qFatal("no button %s", qPrintable(text));
    }
    QListView* list() const { return frame()->findChild<QListView*>(); }

private:
    QWidget* frame() const { return m_gui.findChild<QStackedWidget*>()->widget(1); }
    static DeskServices services(const QString& path) {
        DeskServices services;
        services.list_ports = [] { return QList<PortRecord>{}; };
        services.choose_file = [path](QWidget*, const FileRequest&) { return path; };
        return services;
    }

    ManipulatorGUI m_gui;
};

// The lengths of the programs listed.
void listed_steps(benchmark::internal::Benchmark* bench) {
    bench->ArgName("steps")->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

// Clicks of the auto frame's button `text` with a program of range(0) steps loaded at first.
void time_clicks(benchmark::State& state, const QString& text) {
    QTemporaryDir dir;
    TeachDesk desk(program_file(dir, state.range(0)));
    QPushButton* button = desk.button(text);
    for (auto _ : state) {
        button->click();
        settle();
    }
    state.counters["listed"] = double(desk.list()->model()->rowCount());
}

void BM_Capture(benchmark::State& state) { time_clicks(state, QStringLiteral("Запомнить точку")); }
BENCHMARK(BM_Capture)->Apply(listed_steps);

// A load over a list as long as the program that it brings.
void BM_Load(benchmark::State& state) { time_clicks(state, QStringLiteral("Загрузить из файла...")); }
BENCHMARK(BM_Load)->Apply(listed_steps);

// The middle step, selected and removed; the list keeps its length from one removal to the next
// by a capture outside the time.
void BM_Remove(benchmark::State& state) {
    QTemporaryDir dir;
    TeachDesk desk(program_file(dir, state.range(0)));
    QPushButton* capture = desk.button(QStringLiteral("Запомнить точку"));
    QPushButton* remove = desk.button(QStringLiteral("Удалить выбранное"));
    const int middle = int(state.range(0) / 2);
    for (auto _ : state) {
        state.PauseTiming();
        desk.list()->setCurrentIndex(desk.list()->model()->index(middle, 0));
        settle();
        state.ResumeTiming();
        remove->click();
        settle();
        state.PauseTiming();
        capture->click();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Remove)->Apply(listed_steps);

void BM_ReadProgramFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = program_file(dir, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(manipulator_sdk::program_from_json(read_utf8_file(path)));
}
BENCHMARK(BM_ReadProgramFile)->Apply(listed_steps);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
