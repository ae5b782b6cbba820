// The calling process's and thread's identity, as Windows' GetCurrentProcessId,
// GetCurrentThreadId and QueryFullProcessImageNameW give it.
#pragma once

#include <cstdint>
#include <string>

// The id of the calling process. Asked of the host once and kept (a child
// made by fork asks again); while a test has set an id with
// QvSetProcessIdForTesting, that id. Any thread.
uint32_t QvGetCurrentProcessId();

// Makes QvGetCurrentProcessId give processId in this process, so tests can
// check the lines that carry it; 0 puts back the real id. For tests (the
// sandbox sets it); not for use while other threads log.
void QvSetProcessIdForTesting(uint32_t processId);

// The operating system's id of the calling thread (the host's thread id, as
// unique among the live threads of the computer as Windows' is). Any thread.
uint32_t QvGetCurrentThreadId();

// Names the calling thread for debuggers and process listings (Windows'
// thread-naming exception, SetThreadDescription). The host keeps the first 15
// bytes of the name. A null name changes nothing.
void QvSetCurrentThreadName(const char* name);

// The file name of the running program's image, as the last component of
// QueryFullProcessImageNameW gives it ("qvrecover.exe"; a character Windows
// forbids in names appears as the suite sees it). False, output untouched,
// when the host cannot tell. Any thread.
bool QvGetProcessImageName(std::string* name);
