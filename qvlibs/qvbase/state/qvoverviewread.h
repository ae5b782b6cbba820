// The overview of the running backup pass, read with the answer whether its
// file could be read: for a caller that decides on what it says.
#pragma once

#include <cstdint>

class QvString;

// The outputs as QvUiUtil::ReadOverviewStatus gives them. False (logged)
// when "overviewstatus.xml" is there but could not be read, after the two
// more reads 200 and 400 ms later: transmitting is then false and
// currentFile empty, which says nothing about the pass. False for a null
// output (nothing is read). Any thread.
bool QvReadOverviewStatus(bool* transmitting, QvString* currentFile, int64_t* remainingFiles,
                          int64_t* remainingBytes, int64_t* totalFiles, int64_t* totalBytes);
