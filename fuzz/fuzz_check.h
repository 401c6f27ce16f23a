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
    std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace manipulator_sdk::fuzz
