#pragma once
// The parts of the process's state that a user script can change for the whole desk: the working
// directory, the environment and the C locale. The desk notes them before its first script and
// puts them back around every run, so that no script leaves them changed for the desk or for the
// next script.
//
// Threading: note_process_state once, on the main thread; restore_process_state with the
// interpreter lock held (scripts change this state only while they hold it).

namespace manipulator_desk {

// Notes the working directory, the environment and the locale as they are now; later calls do
// nothing.
void note_process_state();

// Puts back what note_process_state noted: the working directory (the same directory, even when
// it has been renamed since), every environment variable with its value (variables added since
// go), and the locale of every category. Throws std::system_error when the directory cannot be
// entered again.
void restore_process_state();

}  // namespace manipulator_desk
