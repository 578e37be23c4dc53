/*
 * Checks, state by state, when the player holds off sleep: while opening, buffering or playing,
 * and in none of the other states, so a paused video no longer keeps the screen awake.
 */
#include "app/sleep_rules.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

TEST(SleepRules, HeldOnlyOnTheWayToPlayingAndWhilePlaying) {
    const struct {
        PlayerState state;
        bool held;
    } table[] = {
        {PlayerState::idle, false},     {PlayerState::opening, true}, {PlayerState::buffering, true},
        {PlayerState::playing, true},   {PlayerState::paused, false}, {PlayerState::stopped, false},
        {PlayerState::ended, false},    {PlayerState::error, false},
    };
    for (const auto& row : table) EXPECT_EQ(holds_off_sleep(row.state), row.held) << static_cast<int>(row.state);
}

}  // namespace
}  // namespace rozodid
