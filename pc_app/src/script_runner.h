#pragma once
// User scripts of the programming mode on the embedded Python interpreter, which has the
// library's package `manipulator_sdk` built in.
//
// Threading: the interpreter is started once on the main thread and its lock is then given up
// for the rest of the process; each script takes the lock on its own thread. The interpreter is
// never finalised: a script that never ends may still hold it when the process ends.
//
// All scripts share the one interpreter, so each run first sets back what an earlier script may
// have spoilt of its shared state (see run_python_script).

#include <memory>
#include <optional>
#include <string>

namespace manipulator_sdk {
class Event;
class ScriptAPI;
}  // namespace manipulator_sdk

namespace manipulator_desk {

// Starts the interpreter the first time, with the package imported, and notes the state that
// every run starts from; later calls do nothing. Main thread only.
void start_python();

// Runs `code` as one script, compiled as a whole before its first statement, whose only global
// names are `arm` (the given script object, shared with the script) and the built-ins, a copy of
// its own. Before the script, the interpreter's shared state is set back as start_python noted
// it: the built-in names, the recursion limit, the modules in sys.modules, the descriptors 0 to 2
// and the standard streams in sys (one that a script has closed is opened anew over its file
// descriptor), the process's working directory, environment and locale, where imports look, the
// hooks, the trace and profile functions, the collector and the switch interval. After it, the
// descriptors, the working directory, the environment and the locale are set back again, for the
// desk. A script that `stop` was set for before it began runs nothing.
// Returns the run's outcome line: "Скрипт выполнен." (also when stop_python_script ended it, and
// for an exit without a code or with the code 0) or "Ошибка в скрипте: {the error's text}" (its
// type's name when the text is empty; for an exit with another code, KeyboardInterrupt and the
// other exceptions that are no ordinary error, the type's name and the text). Any thread, once
// start_python has returned. An `arm` call that its run's stop refuses (RunStopped) raises the
// stop's exception in the script's thread that made it.
std::string run_python_script(const std::string& code, const std::shared_ptr<manipulator_sdk::ScriptAPI>& arm,
                              const manipulator_sdk::Event& stop);

// Sets `stop`, the event of the runs' player, and ends the script that run_python_script is
// executing, if any, at its next line: its own code stops, not only its `arm` calls. A call of
// the script's own that blocks (time.sleep) ends first. Waits at most about 0.1 s for the
// interpreter; any thread.
void stop_python_script(manipulator_sdk::Event& stop);

}  // namespace manipulator_desk
