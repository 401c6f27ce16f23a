// Writing and reading a long program file (100,000 steps of all five types) against Python's json
// module doing the same work in the same run: json.dumps(..., indent=2) of the steps' mappings
// gives the very same text, and json.loads reads it. The machine may be busy, so the two sides
// take turns, round after round, and only the medians and their ratios are reported.
//
//   program_bench [rounds]     (default 15)
//
// Python's side is program_reference.py beside this file, run by /usr/bin/python3, the
// interpreter that the package is built for.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "manipulator_sdk/program.h"
#include "reference_figures.h"

namespace msdk = manipulator_sdk;

namespace {

constexpr int STEPS = 100'000;
constexpr int DEFAULT_ROUNDS = 15;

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

// program_reference.py in a child process, asked for one timed call at a time.
class PythonReference {
public:
    explicit PythonReference(const std::filesystem::path& program_file)
        : m_child("program_reference.py", {program_file.string()}) {
        if (!m_child.running())
            throw std::runtime_error(std::string("cannot start ") + bench_support::PYTHON);
        if (const std::string ready = answer(m_child.answer()); ready != "ready")
            throw std::runtime_error("Python's side: " + ready + " (program_reference.py)");
    }

    // Milliseconds of one call of json.dumps or json.loads ("dumps", "loads").
    double time_ms(const char* call) { return std::stod(answer(m_child.ask(call))); }

private:
    static std::string answer(std::optional<std::string> line) {
        if (!line) throw std::runtime_error("Python's side ended");
        return std::move(*line);
    }

    bench_support::PythonChild m_child;
};

// Milliseconds that `work` takes; what it returns is handed to `keep`, outside the time, so that
// freeing the result is not counted (nor is it on Python's side).
template <class Work, class Keep>
double time_ms(Work&& work, Keep&& keep) {
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    keep(result);
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    const msdk::Program program = mixed_program();
    const std::string text = msdk::program_to_json(program);
    if (msdk::program_from_json(text) != program) {
        std::fputs("the program does not read back as written\n", stderr);
        return 1;
    }
    const auto file =
        std::filesystem::temp_directory_path() / ("program_bench_" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary) << text;

    std::vector<double> write_ms, dumps_ms, read_ms, loads_ms;
    try {
        PythonReference python(file);
        std::filesystem::remove(file);
        for (int round = 0; round < rounds; ++round) {
            write_ms.push_back(time_ms([&] { return msdk::program_to_json(program); },
                                       [&](const std::string& written) {
                                           if (written.size() != text.size()) std::abort();
                                       }));
            dumps_ms.push_back(python.time_ms("dumps"));
            read_ms.push_back(time_ms([&] { return msdk::program_from_json(text); },
                                      [&](const msdk::Program& read) {
                                          if (read.size() != program.size()) std::abort();
                                      }));
            loads_ms.push_back(python.time_ms("loads"));
        }
    } catch (const std::exception& e) {
        std::filesystem::remove(file);
        std::fprintf(stderr, "program_bench: %s\n", e.what());
        return 1;
    }

    std::printf("program file of %d steps, %.1f MB; medians of %d interleaved rounds\n", STEPS,
                static_cast<double>(text.size()) / 1e6, rounds);
    std::printf("%-6s %12s %22s %14s\n", "", "library ms", "Python json module ms", "ratio");
    const auto row = [](const char* what, double ours, const char* call, double python) {
        std::printf("%-6s %12.2f %13s %8.2f %13.1fx faster\n", what, ours, call, python, python / ours);
    };
    row("write", bench_support::median(write_ms), "dumps", bench_support::median(dumps_ms));
    row("read", bench_support::median(read_ms), "loads", bench_support::median(loads_ms));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "program_bench: %s\n", e.what());
    return 1;
}
