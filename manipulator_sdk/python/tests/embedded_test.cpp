// The package registered in a program that embeds the interpreter, used the way the desk uses it:
// the program's own player and script object handed to a script as `arm`, the script run on a
// thread of the program's own and stopped from another.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fake_controller.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"
#include "temp_dir.h"

namespace {

namespace py = pybind11;
using namespace manipulator_sdk;
using testing_support::FakeController;
using namespace std::chrono_literals;

// How long to wait for what another thread does: a busy machine is slow at it, never wrong.
constexpr auto WAIT_LIMIT = 30s;

// Whether `condition` holds within WAIT_LIMIT, asked every few milliseconds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The interpreter as the desk runs it: started once on the main thread with the built-in
// calibration, never finalised, its lock released for the rest of the process so that any thread
// may take it.
void start_interpreter() {
    static const bool started = [] {
        static testing_support::TempDir dir;
        testing_support::write_text(dir.file("calibration.json"), "{}");
        kinematics::set_calibration_path(dir.file("calibration.json"));
        py::initialize_interpreter();
        new py::gil_scoped_release;
        return true;
    }();
    (void)started;
}

class EmbeddedPackage : public ::testing::Test {
protected:
    void SetUp() override { start_interpreter(); }

    // Runs `code` as the desk runs a script: `arm` and the built-in names as its only globals.
    void run_script(const std::string& code) {
        py::gil_scoped_acquire gil;
        // The import registers the package's types, ScriptAPI among them, before the cast.
        py::module_::import("manipulator_sdk");
        py::dict globals;
        globals["__builtins__"] = py::module_::import("builtins");
        globals["arm"] = py::cast(&m_arm, py::return_value_policy::reference);
        py::exec(code, globals);
    }

    bool called(const std::string& call) const {
        auto calls = m_controller.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    FakeController m_controller;
    Event m_stop;
    ProgramPlayer m_player{m_controller, m_stop};
    ScriptAPI m_arm{m_player};
};

TEST_F(EmbeddedPackage, ScriptsImportTheProgramsOwnLibrary) {
    py::gil_scoped_acquire gil;
    auto package = py::module_::import("manipulator_sdk");
    EXPECT_EQ(py::len(package.attr("__all__")), 15u);
    auto kinematics = py::module_::import("manipulator_sdk.kinematics");
    EXPECT_TRUE(kinematics.is(package.attr("kinematics")));
    EXPECT_EQ(kinematics.attr("CALIBRATION_PATH").cast<std::string>(), kinematics::calibration_path());
}

TEST_F(EmbeddedPackage, ScriptDrivesTheProgramsScriptObject) {
    run_script("arm.set_joint(0, 60)\narm.hold(3)\narm.release()\n");
    EXPECT_TRUE(called("set_joint 0 60"));
    EXPECT_TRUE(called("hold 3"));
    EXPECT_TRUE(called("release"));
    EXPECT_EQ(m_player.current_servo()[0].second, Number(60));
}

TEST_F(EmbeddedPackage, ScriptErrorsReachTheProgramWithTheirKindAndText) {
    try {
        run_script("arm.move_to(1e6, 0, 0)\n");
        FAIL() << "no error";
    } catch (const py::error_already_set& e) {
        py::gil_scoped_acquire gil;
        EXPECT_TRUE(e.matches(py::module_::import("manipulator_sdk.kinematics").attr("Unreachable")));
        EXPECT_TRUE(e.matches(PyExc_ValueError));
        EXPECT_EQ(std::string(e.what()).rfind("Unreachable: Точка (1000000.00, 0.00, 0.00)", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(m_controller.commands_sent(), 0u);
}

TEST_F(EmbeddedPackage, StopFromAnotherThreadEndsTheScriptsWaitAndLaterMotions) {
    // An hour's wait: only the stop ends it within the limits here.
    std::thread run_thread(
        [&] { run_script("arm.hold(1)\narm.wait(3600)\narm.set_joint(0, 30)\narm.home()\n"); });
    EXPECT_TRUE(eventually([&] { return called("hold 1"); })) << "the script runs up to its wait";
    // A waiting script leaves the interpreter to other threads.
    auto took_lock = std::async(std::launch::async, [] {
        py::gil_scoped_acquire gil;
        py::eval("1 + 1");
    });
    EXPECT_EQ(took_lock.wait_for(WAIT_LIMIT), std::future_status::ready)
        << "the wait keeps the interpreter's lock";
    m_stop.set();
    auto ended = std::async(std::launch::async, [&] { run_thread.join(); });
    EXPECT_EQ(ended.wait_for(WAIT_LIMIT), std::future_status::ready) << "the stop does not end the wait";
    EXPECT_EQ(m_controller.commands_sent(), 0u);
    EXPECT_TRUE(called("home"));
}

}  // namespace
