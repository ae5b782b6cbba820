// The calling process's id, as Windows' GetCurrentProcessId gives it.
#pragma once

#include <cstdint>

uint32_t QvGetCurrentProcessId();
