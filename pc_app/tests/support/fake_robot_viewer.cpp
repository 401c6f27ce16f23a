/*
 * The fake entry point that FakeViewerModule::load() hands out: each build reaches the live module
 * through a file-level pointer that the module's constructor sets and its destructor clears. A
 * build records its data directory, then either fails with the module's next status and message or
 * makes a FakeRobotViewer that counts its calls into a record. The record is shared with the
 * module's list, so a test can still read it after the window deletes the viewer.
 */
#include "fake_robot_viewer.h"

#include <stdexcept>

namespace manipulator_desk::testing {

namespace {

// A FakeViewerModule must exist whenever the window builds an emulator, since fake_create
// dereferences this pointer.
FakeViewerModule* g_module = nullptr;

class FakeRobotViewer final : public robot_viewer::RobotViewer {
public:
    explicit FakeRobotViewer(std::shared_ptr<FakeViewerRecord> record) : m_record(std::move(record)) {}
    ~FakeRobotViewer() override { m_record->deleted = true; }

    void set_target(int joint, double angle) override {
        // Targets for joints outside 0..4 are dropped.
        if (joint >= 0 && joint < 5) m_record->targets[static_cast<std::size_t>(joint)] = angle;
    }
    void set_targets_home() override { ++m_record->homes; }
    void step_frame() override {
        ++m_record->frames;
        // The frame is counted before the throw, so failed frames appear in the count too.
        if (m_record->fail_frames) throw std::runtime_error("fake frame failure");
    }
    void destroy() override { ++m_record->destroys; }
    bool closed() const override { return m_record->closed; }

private:
    std::shared_ptr<FakeViewerRecord> m_record;
};

robot_viewer::RobotViewer* fake_create(const char* data_dir, robot_viewer::CreateStatus* status,
                                       std::string* message) {
    // Recorded for failing builds as well as successful ones.
    g_module->data_dirs.emplace_back(data_dir);
    *status = g_module->next_status;
    if (g_module->next_status != robot_viewer::CreateStatus::ok) {
        *message = g_module->next_message;
        return nullptr;
    }
    message->clear();
    auto record = std::make_shared<FakeViewerRecord>();
    g_module->viewers.push_back(record);
    return new FakeRobotViewer(record);
}

}  // namespace

FakeViewerModule::FakeViewerModule() { g_module = this; }

FakeViewerModule::~FakeViewerModule() { g_module = nullptr; }

ViewerModuleResult FakeViewerModule::load() {
    ++loads;
    return &fake_create;
}

}  // namespace manipulator_desk::testing
