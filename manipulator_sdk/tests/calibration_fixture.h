#pragma once
// Tests that need the loaded calibration (its load and save, the controller, the player) load the
// calibration they need at their start, so that they pass alone or in any order within one
// process.

#include <gtest/gtest.h>

#include <string>

#include "manipulator_sdk/calibration.h"
#include "message_capture.h"
#include "temp_dir.h"

namespace manipulator_sdk::testing_support {

// A scratch directory with the calibration file `calibration.json`, loaded as "{}" (the built-in
// tables, no warning) before each test.
class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override { load("{}"); }

    // Writes `json` as the calibration file and loads it; returns the lines the load sent.
    std::string load(const std::string& json) {
        write_text(m_path, json);
        return messages_of([&] { kinematics::detail::reload_calibration(m_path); });
    }

    // Loads these link lengths with the built-in tables.
    void load_links(double l0, double l1, double l2, double l3) {
        load(R"({"link_lengths": {"l0_base": )" + format_real(l0) + R"(, "l1_shoulder_elbow": )" +
             format_real(l1) + R"(, "l2_elbow_wrist": )" + format_real(l2) + R"(, "l3_wrist_tip": )" +
             format_real(l3) + "}}");
    }

    TempDir m_dir;
    std::string m_path = m_dir.file("calibration.json");
};

}  // namespace manipulator_sdk::testing_support
