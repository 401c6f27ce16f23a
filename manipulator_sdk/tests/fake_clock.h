#pragma once
// A player clock that stands still until the player sleeps or a fake controller waits out a
// request: a test checks the player's schedule exactly, and no real time passes. Actions
// scheduled at a virtual time (such as setting the stop event) run when the clock gets there.
//
// Used by one thread at a time: the one running the player; read it after the run.

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "manipulator_sdk/program_player.h"

namespace manipulator_sdk::testing_support {

class FakeClock {
public:
    using Duration = PlayerClock::Duration;

    FakeClock() = default;
    // The player's clock refers to this object.
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // The clock to hand to a player; this object must outlive the player.
    PlayerClock player_clock() {
        return {[this] { return START + m_elapsed; },
                [this](Duration duration) {
                    m_sleeps.push_back(duration);
                    advance(duration);
                }};
    }

    // Time passed since the start.
    Duration elapsed() const { return m_elapsed; }
    // Every sleep of the player, in order.
    const std::vector<Duration>& sleeps() const { return m_sleeps; }

    // Moves the time on, then runs every action whose time has come, earliest first.
    void advance(Duration duration) {
        m_elapsed += duration;
        while (!m_actions.empty() && m_actions.begin()->first <= m_elapsed) {
            auto action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            action();
        }
    }
    // Runs `action` once the time since the start reaches `when` (at the end of the sleep or
    // wait that gets there: the player only looks between them).
    void at(Duration when, std::function<void()> action) { m_actions.emplace(when, std::move(action)); }

private:
    // Not the clock's epoch, so that a player taking a default time point for "now" is caught.
    static constexpr PlayerClock::TimePoint START{std::chrono::hours(1)};

    Duration m_elapsed{};
    std::vector<Duration> m_sleeps;
    std::multimap<Duration, std::function<void()>> m_actions;
};

}  // namespace manipulator_sdk::testing_support
