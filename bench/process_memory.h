#pragma once
// The benchmarks' readings of their own process's memory, from /proc/self/status.

#include <fstream>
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

}  // namespace bench_support
