// Why the local data centre refused a request: a short reason word that goes
// into the reply's "reason" attribute (the suite acts on some of them, e.g.
// "crc_failed" and "sha1_mismatch" make it post once more) and a detail text
// for people.
#pragma once

#include <string>

struct QvLocalDcFailure {
    std::string reason;
    std::string detail;
};

// Sets *failure (when not null) and returns false, so a check reads
// `return Refuse(failure, "crc_failed", "...");`.
inline bool Refuse(QvLocalDcFailure* failure, const char* reason, const std::string& detail) {
    if (failure != nullptr) {
        failure->reason = reason;
        failure->detail = detail;
    }
    return false;
}
