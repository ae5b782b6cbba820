// The engine command runners (QvUiUtil::RunQvuplink...) wait on the engine
// for at most their time limits; tests may shorten every limit.
#pragma once

// The time limits of the runners, in seconds.
inline constexpr int kClientVersionRunnerSeconds = 240;
inline constexpr int kPrivateKeyRunnerSeconds = 240;
inline constexpr int kSyncHostInfoRunnerSeconds = 120;

// Tests only: every runner waits at most this many seconds (0 restores the
// limits above). Set before the runners run.
void SetEngineRunnerTimeLimitForTesting(int seconds);
