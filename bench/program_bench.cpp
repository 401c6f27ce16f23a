// Writing and reading a long program file: 100,000 steps of all five types.

#include <benchmark/benchmark.h>

#include "manipulator_sdk/program.h"

namespace msdk = manipulator_sdk;

namespace {

constexpr int STEPS = 100'000;

msdk::Program mixed_program() {
    msdk::Program program;
    program.reserve(STEPS);
    for (int i = 0; i < STEPS; ++i) {
        switch (i % 5) {
            case 0:
                program.push_back(msdk::MoveJoint{{{0, 90}, {1, 45.5}, {2, i % 180}, {3, 90}, {4, 60}}});
                break;
            case 1:
                program.push_back(msdk::MovePTP{130, 0.25 * i, 90});
                break;
            case 2:
                program.push_back(msdk::MoveLine{120.5, -10, 80, 170, 0.4});
                break;
            case 3:
                program.push_back(msdk::Gripper{i % 2 ? 30 : 60});
                break;
            default:
                program.push_back(msdk::Wait{0.5});
                break;
        }
    }
    return program;
}

void BM_ProgramToJson(benchmark::State& state) {
    const auto program = mixed_program();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = msdk::program_to_json(program);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * STEPS);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ProgramToJson)->Unit(benchmark::kMillisecond);

void BM_ProgramFromJson(benchmark::State& state) {
    const auto text = msdk::program_to_json(mixed_program());
    for (auto _ : state) {
        auto program = msdk::program_from_json(text);
        benchmark::DoNotOptimize(program);
    }
    state.SetItemsProcessed(state.iterations() * STEPS);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ProgramFromJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
