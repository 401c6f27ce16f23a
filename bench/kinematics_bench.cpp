// Cost of turning one tool pose into servo angles, as the player does for every point of a
// straight-line move: inverse kinematics, then joint angles to servo angles. Measured against
// the floor of the same formulas written inline with the calibration as constants (the same
// libm calls, none of the library's checks, tables or warnings), and against the same formulas
// in plain Python (kinematics_reference.py beside this file).
//
// Before the usual benchmark table, the program prints the medians of interleaved rounds and
// their ratios; only ratios within one run mean anything on a busy machine.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "manipulator_sdk/kinematics.h"
#include "reference_figures.h"

namespace kin = manipulator_sdk::kinematics;

namespace {

// Built-in link lengths with every joint free from 0 to 180, so that no pose below is clamped and
// nothing is printed while timing.
void load_wide_ranges() {
    const auto path =
        std::filesystem::temp_directory_path() / ("kinematics_bench_" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << R"({"joint_safe_range_deg": {"0": [0, 180]}})";
    kin::detail::reload_calibration(path.string());
    std::filesystem::remove(path);
}

// Reachable poses whose elbow-up joint angles all stay within 89 degrees of straight.
std::vector<kin::Pose> poses_in_range(std::size_t count) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> angle(-80, 80);
    std::vector<kin::Pose> poses;
    while (poses.size() < count) {
        const kin::Pose pose = kin::forward_kinematics(angle(rng), angle(rng), angle(rng), angle(rng));
        bool in_range = true;
        try {
            for (double theta : kin::inverse_kinematics(pose.x, pose.y, pose.z, pose.phi))
                in_range = in_range && std::fabs(theta) < 89;
        } catch (const kin::Unreachable&) {
            in_range = false;
        }
        if (in_range) poses.push_back(pose);
    }
    return poses;
}

// The floor: the library's formulas for the calibration of load_wide_ranges(), as constants.
std::array<int, 4> pose_to_servo_inline(const kin::Pose& pose) {
    constexpr double L0 = 1.8, L1 = 2.6, L2 = 1.9, L3 = 1.3, ZERO = 90.0, LOW = 0.0, HIGH = 180.0;
    constexpr double TO_RAD = std::numbers::pi / 180.0, TO_DEG = 180.0 / std::numbers::pi;
    const double theta0 = pose.x == 0.0 && pose.y == 0.0 ? 0.0 : std::atan2(pose.y, pose.x) * TO_DEG;
    const double r = std::hypot(pose.x, pose.y);
    const double phi = pose.phi * TO_RAD;
    const double r_w = r - L3 * std::sin(phi);
    const double z_w = pose.z - L0 - L3 * std::cos(phi);
    const double d = std::hypot(r_w, z_w);
    const double c2 = std::max(-1.0, std::min(1.0, (d * d - L1 * L1 - L2 * L2) / (2 * L1 * L2)));
    const double theta2 = std::acos(c2);
    const double theta1 =
        std::atan2(r_w, z_w) - std::atan2(L2 * std::sin(theta2), L1 + L2 * std::cos(theta2));
    const double theta3 = phi - (theta1 + theta2);
    const double thetas[4] = {theta0, theta1 * TO_DEG, theta2 * TO_DEG, theta3 * TO_DEG};
    std::array<int, 4> servo;
    for (std::size_t joint = 0; joint < 4; ++joint)
        servo[joint] = static_cast<int>(std::nearbyint(std::max(LOW, std::min(HIGH, ZERO + thetas[joint]))));
    return servo;
}

auto pose_to_servo(const kin::Pose& pose) {
    const auto theta = kin::inverse_kinematics(pose.x, pose.y, pose.z, pose.phi);
    return kin::joint_angles_to_servo(theta[0], theta[1], theta[2], theta[3]);
}

// Nanoseconds per pose of `convert` over `passes` runs through `poses`.
template <typename Convert>
double ns_per_pose(const std::vector<kin::Pose>& poses, int passes, Convert&& convert) {
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) {
        for (const kin::Pose& pose : poses) {
            auto servo = convert(pose);
            benchmark::DoNotOptimize(servo);
        }
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (static_cast<double>(passes) * static_cast<double>(poses.size()));
}

// Interleaved rounds of the library and the floor; the medians and their ratio.
void print_ratios() {
    load_wide_ranges();
    const auto poses = poses_in_range(1024);
    for (const kin::Pose& pose : poses) {
        const auto servo = pose_to_servo(pose);
        const auto floor = pose_to_servo_inline(pose);
        for (std::size_t joint = 0; joint < 4; ++joint) {
            if (servo[joint].second != floor[joint]) {
                std::printf("the inline floor differs from the library; no ratio\n");
                return;
            }
        }
    }
    constexpr int ROUNDS = 31, PASSES = 50;
    std::vector<double> library, floor;
    for (int round = 0; round < ROUNDS; ++round) {
        library.push_back(ns_per_pose(poses, PASSES, pose_to_servo));
        floor.push_back(ns_per_pose(poses, PASSES, pose_to_servo_inline));
    }
    const double library_ns = bench_support::median(library), floor_ns = bench_support::median(floor);
    std::printf(
        "pose to servo angles, median of %d interleaved rounds: library %.1f ns, inline floor %.1f ns, "
        "%.2fx the floor\n",
        ROUNDS, library_ns, floor_ns, library_ns / floor_ns);
    if (const double python_ns = bench_support::python_reference("kinematics_reference.py"); python_ns > 0)
        std::printf("plain Python, same formulas: %.0f ns, %.1fx the library\n", python_ns,
                    python_ns / library_ns);
    else
        std::printf("plain Python: kinematics_reference.py did not run\n");
    std::fflush(stdout);
}

template <typename Convert>
void convert_poses(benchmark::State& state, Convert&& convert) {
    load_wide_ranges();
    const auto poses = poses_in_range(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        auto servo = convert(poses[i++ % poses.size()]);
        benchmark::DoNotOptimize(servo);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PoseToServo(benchmark::State& state) { convert_poses(state, pose_to_servo); }
BENCHMARK(BM_PoseToServo);

void BM_PoseToServoInlineFloor(benchmark::State& state) { convert_poses(state, pose_to_servo_inline); }
BENCHMARK(BM_PoseToServoInlineFloor);

}  // namespace

int main(int argc, char** argv) { return bench_support::figures_then_table(argc, argv, print_ratios); }
