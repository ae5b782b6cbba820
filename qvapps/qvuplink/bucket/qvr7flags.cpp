#include "bucket/qvr7flags.h"

#include <algorithm>

#include "log/qvlog.h"

int R7_GetNumThreadsFromFlagOptions(const QvString& flagOptions) {
    const int32_t t = flagOptions.FindChar(0, 't');
    if (t < 0)
        return 1;
    QvString number = flagOptions.Substring(t + 1, flagOptions.GetLength());
    if (number.IsEmpty()) {
        QvLogPrintf("ERROR: R7_GetNumThreadsFromFlagOptions bad_num_threads_A_in_str=%s",
                    flagOptions.GetCStr());
        return 1;
    }
    while (!number.IsEmpty()) {
        const char last = number.GetCharAt(number.GetLength() - 1);
        if (last >= '0' && last <= '9')
            break;
        number.Erase(number.GetLength() - 1, 1);
    }
    if (number.IsEmpty()) {
        QvLogPrintf("ERROR: R7_GetNumThreadsFromFlagOptions bad_num_threads_B_in_str=%s",
                    flagOptions.GetCStr());
        return 1;
    }
    // As ToInt64 reads it: a sign, then digits up to the first other
    // character. The value is held at 1,001 so that a long run cannot wrap
    // into range; the log line shows the number as written.
    const char* c = number.GetCStr();
    const char* const written = c;
    const bool negative = *c == '-';
    if (*c == '+' || *c == '-')
        ++c;
    if (*c < '0' || *c > '9')
        return 1;
    int64_t seen = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        seen = std::min<int64_t>(seen * 10 + (*c - '0'), 1001);
    if (negative)
        seen = -seen;
    if (seen < 0 || seen > 1000) {
        QvLogPrintf(
            "ERROR: R7_GetNumThreadsFromFlagOptions numThreadsOutOfBounds, returning 1 thread, "
            "numThreadSeen=%.*s",
            static_cast<int>(c - written), written);
        return 1;
    }
    return static_cast<int>(seen);
}
