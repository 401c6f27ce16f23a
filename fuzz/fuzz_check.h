#pragma once
// Property checks of the fuzz harnesses. A broken property aborts, so that libFuzzer keeps the
// input that broke it and the run fails.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace manipulator_sdk::fuzz {

// Aborts with `what` and `detail` (the values that show the failure) unless `ok`.
inline void require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (ok) return;
    // Written whole: a detail may hold NUL bytes from the input.
    std::fputs("property broken: ", stderr);
    std::fwrite(what.data(), 1, what.size(), stderr);
    std::fputc('\n', stderr);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace manipulator_sdk::fuzz
