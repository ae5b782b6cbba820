// The version of this build of the suite: every program prints it for
// "-version", logs it at start and compares others against it.
#pragma once

inline constexpr char kQvClientVersion[] = "9.0.0.749";
