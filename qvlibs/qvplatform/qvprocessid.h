// The calling process's id, as Windows' GetCurrentProcessId gives it.
#pragma once

#include <cstdint>

// The id of the calling process. Asked of the host once and kept (a child
// made by fork asks again); while a test has set an id with
// QvSetProcessIdForTesting, that id. Any thread.
uint32_t QvGetCurrentProcessId();

// Makes QvGetCurrentProcessId give processId in this process, so tests can
// check the lines that carry it; 0 puts back the real id. For tests (the
// sandbox sets it); not for use while other threads log.
void QvSetProcessIdForTesting(uint32_t processId);
