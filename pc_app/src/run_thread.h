#pragma once
// The desk's run thread: a detached thread (it never keeps the process alive and nothing waits
// for it) whose liveness the main thread can still test.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace manipulator_desk {

class RunThread {
public:
    // Starts `body` on a new detached thread; `body` reports its own failures and never throws.
    explicit RunThread(std::function<void()> body) {
        std::thread([alive = m_alive, body = std::move(body)] {
            body();
            alive->store(false);
        }).detach();
    }

    // True until the body has returned.
    bool alive() const { return m_alive->load(); }

private:
    // Shared with the thread, which may outlive the object that started it.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace manipulator_desk
