// The suite's version text: logged at start, printed by "-version", sent in
// every user agent and in the "version" fields of requests.
#pragma once

inline constexpr char kQvClientVersion[] = "9.0.0.749";
