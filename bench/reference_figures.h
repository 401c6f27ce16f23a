#pragma once
// What the benchmarks share for their side-by-side figures: medians of interleaved rounds, the
// Python reference scripts beside the benchmark sources, run as child processes, and a main that
// prints the figures before the usual table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_support {

// The median; of an even number of values, the mean of the middle two.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The interpreter of the reference scripts: Debian's, as the Python package is built for it
// (pyserial is Debian's python3-serial).
inline constexpr const char* PYTHON = "/usr/bin/python3";

// A Python script beside this header, run in a child process that talks one line at a time over
// its standard input and output. The child ends at the end of its input.
class PythonChild {
public:
    enum class Stderr { Shown, Quiet };

    PythonChild(const char* script, const std::vector<std::string>& args, Stderr errors = Stderr::Shown) {
        // A child that has ended (a module missing) makes writes to it fail rather than end the
        // benchmark with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string path = (std::filesystem::path(__FILE__).parent_path() / script).string();
        std::vector<char*> argv{const_cast<char*>(PYTHON), const_cast<char*>(path.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0) return;
        if (::pipe(from_child) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        if (errors == Stderr::Quiet)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        if (posix_spawn(&m_pid, PYTHON, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to = ::fdopen(to_child[1], "w");
        m_from = ::fdopen(from_child[0], "r");
    }
    ~PythonChild() { finish(); }
    PythonChild(const PythonChild&) = delete;
    PythonChild& operator=(const PythonChild&) = delete;

    bool running() const { return m_pid > 0 && m_to && m_from; }

    // Writes `line` to the child and reads its answer; nothing once the child has ended.
    std::optional<std::string> ask(std::string_view line) {
        if (!running() || std::fprintf(m_to, "%.*s\n", static_cast<int>(line.size()), line.data()) < 0 ||
            std::fflush(m_to) != 0)
            return std::nullopt;
        return answer();
    }

    // The next line the child writes, without its line end; nothing once the child has ended.
    std::optional<std::string> answer() {
        if (!running()) return std::nullopt;
        char* buffer = nullptr;
        std::size_t capacity = 0;
        const ssize_t length = ::getline(&buffer, &capacity, m_from);
        std::optional<std::string> line;
        if (length >= 0) line.emplace(buffer, static_cast<std::size_t>(length));
        std::free(buffer);
        while (line && !line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        return line;
    }

    // Ends the child's input and waits for it; whether it exited with success.
    bool finish() {
        if (m_to) std::fclose(std::exchange(m_to, nullptr));
        if (m_from) std::fclose(std::exchange(m_from, nullptr));
        int status = 0;
        const bool waited = m_pid > 0 && ::waitpid(std::exchange(m_pid, -1), &status, 0) > 0;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    std::FILE* m_to = nullptr;
    std::FILE* m_from = nullptr;
};

// The number that `script` (a file beside this header) prints first, or a negative value when
// it cannot run.
inline double python_reference(const char* script) {
    PythonChild child(script, {}, PythonChild::Stderr::Quiet);
    const auto first = child.answer();
    double figure = -1;
    if (!first || std::sscanf(first->c_str(), "%lf", &figure) != 1) figure = -1;
    return child.finish() ? figure : -1;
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
