// Cost of turning one tool pose into servo angles, as the player does for every point of a
// straight-line move: inverse kinematics, then joint angles to servo angles.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "manipulator_sdk/kinematics.h"

namespace kin = manipulator_sdk::kinematics;

namespace {

// Built-in link lengths with every joint free from 0 to 180, so that no pose below is clamped and
// nothing is printed while timing.
void load_wide_ranges() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kinematics_bench_" + std::to_string(::getpid()) + ".json");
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

void BM_PoseToServo(benchmark::State& state) {
    load_wide_ranges();
    const auto poses = poses_in_range(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        const kin::Pose& pose = poses[i++ % poses.size()];
        const auto theta = kin::inverse_kinematics(pose.x, pose.y, pose.z, pose.phi);
        auto servo = kin::joint_angles_to_servo(theta[0], theta[1], theta[2], theta[3]);
        benchmark::DoNotOptimize(servo);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoseToServo);

}  // namespace

BENCHMARK_MAIN();
