// The UTF-8 check that every opened program and script file passes, on 30 MB: a program file
// (ASCII) and a script with Russian comments (half its bytes in two-byte characters), and the
// whole reading of such a file from the disk for comparison.
//
// Goals: the check of a 30 MB file under 2 ms for the program file and under 20 ms for the script,
// a small part of the file's reading.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <string>

#include "text_files.h"

using namespace manipulator_desk;

namespace {

constexpr std::size_t SIZE = 30u * 1000 * 1000;

// `line` repeated to SIZE bytes, in whole lines.
std::string repeated(const std::string& line) {
    std::string text;
    text.reserve(SIZE + line.size());
    while (text.size() < SIZE) text += line;
    return text;
}

const std::string PROGRAM = repeated(
    "  {\"type\": \"MoveJoint\", \"angles\": {\"0\": 90, \"1\": 45, \"2\": 120}, \"blend\": false},\n");
const std::string SCRIPT = repeated("arm.move_joint(1, 45)  # плечо вперёд, к детали\n");

void BM_CheckProgramText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(is_utf8(PROGRAM));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PROGRAM.size()));
}
BENCHMARK(BM_CheckProgramText)->Unit(benchmark::kMillisecond);

void BM_CheckScriptText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(is_utf8(SCRIPT));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SCRIPT.size()));
}
BENCHMARK(BM_CheckScriptText)->Unit(benchmark::kMillisecond);

void BM_ReadScriptFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.py"));
    save_file(path, SCRIPT);
    for (auto _ : state) benchmark::DoNotOptimize(read_utf8_file(path));
}
BENCHMARK(BM_ReadScriptFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
