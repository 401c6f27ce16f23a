#include "failure_report.h"

#include "manipulator_sdk/console.h"

namespace manipulator_desk {

void report_failure(const char* step, const char* what) noexcept {
    // Posted: most failures are reported on the window's own thread, which must never wait on a
    // standard error that nobody reads.
    manipulator_sdk::post_error_line("manipulator_desk: ", step, " failed: ", what);
}

}  // namespace manipulator_desk
