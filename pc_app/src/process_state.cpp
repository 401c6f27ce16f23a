#include "process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

extern char** environ;

namespace manipulator_desk {

namespace {

using Environment = std::map<std::string, std::string>;

Environment current_environment() {
    Environment variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals) continue;
        variables.emplace(std::string(*entry, std::size_t(equals - *entry)), std::string(equals + 1));
    }
    return variables;
}

struct ProcessState {
    // The working directory itself, not its path: a script may rename it.
    int working_directory = -1;
    Environment environment;
    // As setlocale(LC_ALL) names the locale of every category.
    std::string locale;
};

// Noted once and kept for the rest of the process.
const ProcessState* noted = nullptr;

}  // namespace

void note_process_state() {
    if (noted) return;
    auto* state = new ProcessState;
    state->working_directory = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    state->environment = current_environment();
    if (const char* locale = std::setlocale(LC_ALL, nullptr)) state->locale = locale;
    noted = state;
}

void restore_process_state() {
    if (!noted) return;
    if (noted->working_directory >= 0 && ::fchdir(noted->working_directory) != 0)
        throw std::system_error(errno, std::generic_category(), "the desk's working directory");
    // Only what differs is changed: other threads of the desk may read the environment meanwhile.
    const Environment now = current_environment();
    for (const auto& [name, value] : now)
        if (!noted->environment.count(name)) ::unsetenv(name.c_str());
    for (const auto& [name, value] : noted->environment) {
        const auto found = now.find(name);
        if (found == now.end() || found->second != value) ::setenv(name.c_str(), value.c_str(), 1);
    }
    if (!noted->locale.empty()) std::setlocale(LC_ALL, noted->locale.c_str());
}

}  // namespace manipulator_desk
