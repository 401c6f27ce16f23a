#pragma once
// The note the desk writes on standard error when a step of its work fails: a window callback, a
// worker thread, the loading of Qt's translations.

namespace manipulator_desk {

// Posts "manipulator_desk: <step> failed: <what>" as one whole line for standard error.
void report_failure(const char* step, const char* what) noexcept;

}  // namespace manipulator_desk
