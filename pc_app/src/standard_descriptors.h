#pragma once
// The descriptors 0, 1 and 2 of the desk's process stay open. Students' scripts run in the
// desk's own process and may close them (os.close(1)); a file or port that the desk opened next
// would take the free number, and what a later script prints would land in it.

namespace manipulator_desk {

// Opens /dev/null on each of 0 to 2 that is not open, and keeps a copy of each, above 2, for
// reopen_standard_descriptors. Call it at start, before anything else opens a file; later calls
// do nothing. Not thread-safe: the main thread, before other threads start.
void keep_standard_descriptors();

// Puts the kept copy back on each of 0 to 2 that has been closed since. Any thread.
void reopen_standard_descriptors();

}  // namespace manipulator_desk
