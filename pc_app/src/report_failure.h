#pragma once
// How the desk reports a failure that no widget shows: one line on standard error.

namespace manipulator_desk {

// Writes the failure of one step (a window callback, a worker, a run) on standard error.
void report_failure(const char* step, const char* what) noexcept;

}  // namespace manipulator_desk
