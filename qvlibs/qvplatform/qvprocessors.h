// How many processors this process may run on.
#pragma once

// The number of processors the calling process may run on (the processors
// of its affinity mask, as Windows' GetProcessAffinityMask tells them), at
// least 1.
int QvUsableProcessorCount();
