#pragma once
// User scripts of the programming mode on the embedded Python interpreter, which has the
// library's package `manipulator_sdk` built in.
//
// Threading: the interpreter is started once on the main thread and its lock is then given up
// for the rest of the process; each script takes the lock on its own thread. The interpreter is
// never finalised: a script that never ends may still hold it when the process ends.

#include <memory>
#include <optional>
#include <string>

namespace manipulator_sdk {
class ScriptAPI;
}

namespace manipulator_desk {

// Starts the interpreter the first time; later calls do nothing. Main thread only.
void start_python();

// Runs `code` as one script, compiled as a whole before its first statement, whose only global
// names are `arm` (the given script object, which the script then owns) and the built-ins.
// Returns the run's outcome line: "Скрипт выполнен." or "Ошибка в скрипте: {the error's text}";
// no value when the script raised SystemExit (or another exception that is no ordinary error,
// which is reported on standard error). Any thread, once start_python has returned.
std::optional<std::string> run_python_script(const std::string& code,
                                             std::unique_ptr<manipulator_sdk::ScriptAPI> arm);

}  // namespace manipulator_desk
