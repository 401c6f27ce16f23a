/*
 * Writes "manipulator_desk: <step> failed: <what>" through the library's error-line printer.
 */
#include "report_failure.h"

#include "manipulator_sdk/console.h"

namespace manipulator_desk {

void report_failure(const char* step, const char* what) noexcept {
    manipulator_sdk::print_error_line("manipulator_desk: ", step, " failed: ", what);
}

}  // namespace manipulator_desk
