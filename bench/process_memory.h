#pragma once
// The benchmarks' readings of their own process's memory, from /proc/self/status.

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <string>

namespace bench_support {

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM", "RssAnon"), in MiB; 0 when absent.
inline double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ':', 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0.0;
}

// Starts the peak resident memory (VmHWM) afresh from the current one.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `cycle` `cycles` times and records what the cycles after the first kept in memory: the
// resident memory after the first, its growth since, and the growth of the anonymous memory alone
// (the rest is code of shared libraries paged in, which is no memory kept).
inline void record_memory_growth(benchmark::State& state, int cycles, const std::function<void()>& cycle) {
    for (auto _ : state) {
        cycle();
        const double rss_after_first = status_mib("VmRSS");
        const double anon_after_first = status_mib("RssAnon");
        for (int i = 1; i < cycles; ++i) cycle();
        state.counters["rss_first_mb"] = rss_after_first;
        state.counters["rss_growth_mb"] = status_mib("VmRSS") - rss_after_first;
        state.counters["anon_growth_mb"] = status_mib("RssAnon") - anon_after_first;
    }
}

}  // namespace bench_support
