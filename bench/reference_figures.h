#pragma once
// What the benchmarks share for their side-by-side figures: medians of interleaved rounds, the
// figure of a Python reference script beside the benchmark sources, and a main that prints the
// figures before the usual table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The number that `script` (a file beside this header) prints first, or a negative value when
// it cannot run. Debian's interpreter, as the Python package is built for it (pyserial is
// Debian's python3-serial).
inline double python_reference(const char* script) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / script;
    const std::string command = "/usr/bin/python3 '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    double figure = -1;
    if (std::fscanf(pipe, "%lf", &figure) != 1) figure = -1;
    return ::pclose(pipe) == 0 ? figure : -1;
}

// A benchmark program's main: the side-by-side figures that `print_figures` prints, then the
// usual table of the registered benchmarks.
inline int figures_then_table(int argc, char** argv, void (*print_figures)()) {
    print_figures();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support
