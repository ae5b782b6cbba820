#include "bucket/qvr7flags.h"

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
    // As ToInt64 reads it (a sign, then digits up to the first other
    // character), but held at 1,001 so that a long run cannot wrap into range.
    const char* c = number.GetCStr();
    const bool negative = *c == '-';
    if (*c == '+' || *c == '-')
        ++c;
    if (*c < '0' || *c > '9')
        return 1;
    int64_t seen = 0;
    for (; *c >= '0' && *c <= '9' && seen <= 1000; ++c)
        seen = seen * 10 + (*c - '0');
    if (negative)
        seen = -seen;
    if (seen < 0 || seen > 1000) {
        QvLogPrintf(
            "ERROR: R7_GetNumThreadsFromFlagOptions numThreadsOutOfBounds, returning 1 thread, "
            "numThreadSeen=%lld",
            static_cast<long long>(seen));
        return 1;
    }
    return static_cast<int>(seen);
}
