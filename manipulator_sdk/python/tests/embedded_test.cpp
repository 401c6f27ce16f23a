// The package registered in a program that embeds the interpreter, used the way the desk uses it:
// the program's own player and script object handed to a script as `arm`, the script run on a
// thread of the program's own and stopped from another.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "fake_clock.h"
#include "fake_controller.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"
#include "temp_dir.h"

namespace {

namespace py = pybind11;
using namespace manipulator_sdk;
using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::FakeController;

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

    FakeClock m_clock;
    FakeController m_controller{m_clock};
    Event m_stop;
    ProgramPlayer m_player{m_controller, m_stop, {}, m_clock.player_clock()};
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
    // The script's wait holds in its first slice until the test lets it go on.
    Event waiting, resume;
    m_clock.at(5ms, [&] {
        waiting.set();
        resume.wait();
    });
    std::thread run_thread([&] { run_script("arm.wait(10)\narm.set_joint(0, 30)\narm.home()\n"); });
    // Limits far beyond what these steps take; they only keep a fault from hanging the test.
    const bool script_waits = waiting.wait(30.0);
    // A waiting script leaves the interpreter to other threads.
    auto other_thread = std::async(std::launch::async, [] {
        py::gil_scoped_acquire gil;
        return py::eval("1 + 1").cast<int>();
    });
    const bool lock_taken = other_thread.wait_for(30s) == std::future_status::ready;
    m_stop.set();
    resume.set();
    run_thread.join();
    EXPECT_TRUE(script_waits);
    EXPECT_TRUE(lock_taken) << "the waiting script kept the interpreter lock";
    EXPECT_EQ(other_thread.get(), 2);
    // The wait ended in the slice that saw the stop; neither the rest of it nor the home settle
    // was waited, and the motion sent nothing.
    EXPECT_EQ(m_clock.elapsed(), 5ms);
    EXPECT_EQ(m_controller.commands_sent(), 0u);
    EXPECT_TRUE(called("home"));
}

// Once the program has ended its script object, every call of it that a script makes raises
// RuntimeError and reaches neither the player nor the controller.
TEST_F(EmbeddedPackage, EndedScriptObjectRefusesEveryCall) {
    run_script("arm.set_joint(0, 60)\n");
    const auto before = m_controller.calls();
    const auto elapsed = m_clock.elapsed();
    EXPECT_FALSE(m_arm.end()) << "no call was in progress";
    for (const char* call :
         {"arm.set_joint(0, 30)", "arm.home()", "arm.move_to(100, 0, 100)", "arm.move_line(100, 0, 100)",
          "arm.gripper(30)", "arm.wait(1)", "arm.hold()", "arm.release(2)"}) {
        try {
            run_script(call);
            ADD_FAILURE() << call << ": no error";
        } catch (const py::error_already_set& e) {
            py::gil_scoped_acquire gil;
            EXPECT_TRUE(e.matches(PyExc_RuntimeError)) << call << ": " << e.what();
            EXPECT_EQ(py::str(e.value()).cast<std::string>(),
                      "Скрипт завершён: объект arm больше не действует");
        }
    }
    EXPECT_EQ(m_controller.calls(), before);
    EXPECT_EQ(m_clock.elapsed(), elapsed);
    EXPECT_EQ(m_player.current_servo()[0].second, Number(60));
}

// A call in progress when the object is ended goes on to its end; the script's next call is
// refused.
TEST_F(EmbeddedPackage, CallInProgressAtTheEndFinishesAndTheNextIsRefused) {
    Event waiting, resume;
    m_clock.at(5ms, [&] {
        waiting.set();
        resume.wait();
    });
    std::promise<std::string> outcome;
    std::thread run_thread([&] {
        try {
            run_script("arm.wait(10)\narm.set_joint(0, 30)\n");
            outcome.set_value("no error");
        } catch (const py::error_already_set& e) {
            py::gil_scoped_acquire gil;
            outcome.set_value(std::string(e.matches(PyExc_RuntimeError) ? "RuntimeError: " : "other: ") +
                              py::str(e.value()).cast<std::string>());
        }
    });
    // A limit far beyond what the step takes; it only keeps a fault from hanging the test.
    ASSERT_TRUE(waiting.wait(30.0));
    EXPECT_TRUE(m_arm.end()) << "the wait was in progress";
    // Cut short as the desk does; the ended object still lets the call finish.
    m_stop.set();
    resume.set();
    m_arm.wait_for_calls();
    run_thread.join();
    EXPECT_EQ(m_clock.elapsed(), 5ms);
    EXPECT_EQ(outcome.get_future().get(), "RuntimeError: Скрипт завершён: объект arm больше не действует");
    EXPECT_EQ(m_controller.commands_sent(), 0u);
}

}  // namespace
