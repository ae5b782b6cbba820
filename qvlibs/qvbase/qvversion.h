// This build's version: logged at start, printed by "-version", sent in every
// user agent and in the "version" fields of the data-centre requests, and
// compared with the version the data centre publishes.
#pragma once

inline constexpr char kQvClientVersion[] = "9.0.0.749";
// When this build was made, as YYYYMMDDhhmmss (shown beside the version).
inline constexpr char kQvClientBuildTime[] = "20261201120000";
// The legal notice every program file carries beside its version (shown by
// the About boxes, which read it from their program file).
inline constexpr char kQvCopyright[] = "Copyright (C) 2026 Quorvane Inc.";
