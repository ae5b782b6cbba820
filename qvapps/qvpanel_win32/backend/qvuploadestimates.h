// How much this computer can upload: the preferences pages' estimate of
// megabytes a day at the chosen throttle, from the engine's speed reports
// (the readers are QvUiUtil's upload speed readers).
#pragma once

#include <cstdint>

// The upload rate in kbit/s that a throttle level allows: 32 up to 10, 64 to
// 20, 128 to 30, 192 to 40, 256 at exactly 50, 512 for 41 to 49 and 51 to 60,
// 1,024 to 70, 2,048 to 80, 5,120 to 90, and 5,120,000 above.
int32_t UploadRateForThrottleLevel(int32_t level);

// MB a day (kbit/s × 86,400 / 8,192, in 64 bits, truncated) for the given
// number of upload workers at the smaller of the level's rate and the measured
// speed; the level is the recommended one with automatic throttle, else the
// chosen one.
int64_t EstimateMegabytesPerDay(bool automaticThrottle, int32_t recommendedLevel,
                                int32_t chosenLevel, int32_t measuredKbitsPerSec,
                                int32_t uploadWorkers);

// The estimate from the settings as they are on disk (re-read): the chosen
// throttle within 0 to 100, the workers within 1 to 200 (stored back into the
// settings record) or 4 with automatic throttle, the recommended level and
// the measured speed of the engine's reports.
int64_t EstimateUploadPerDayFromSettings();
