// What the BackendApi functions share: their entry and exit lines and the
// ownership rule of the request records the overloads take.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "api/base/response/responseapibase.h"
#include "lib/requestparams.h"
#include "restore_processor/restoreprocessorerror.h"
#include "utils/logutils.h"

namespace restapipp::backendapi {

// The log writer of a request: the response's (-1 none), else the
// application log.
inline int64_t LogIndexOf(const ResponseApiBase* response) {
    return response != nullptr ? response->logWriterIndex : 0;
}

inline void Entered(int64_t index, std::source_location site = std::source_location::current()) {
    WriteLogRecord(index, kSeverityDebug, "entered", site);
}

// Logs "exited, returned <code> (<text>)" and gives the code back.
inline int32_t Exit(int64_t index, int32_t code,
                    std::source_location site = std::source_location::current()) {
    WriteLogRecord(index, kSeverityDebug, MakeResultText(code, "exited", ", ", "returned"), site);
    return code;
}

inline bool Missing(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// A record an overload was given: it owns it unless the record is
// borrowed (notOwnedByCall, a queue entry's); Release hands it on.
template <typename Record>
class RecordOwnership {
public:
    explicit RecordOwnership(Record* record) : record_(record) {}
    ~RecordOwnership() {
        if (record_ != nullptr && !record_->notOwnedByCall) {
            delete record_;
        }
    }
    RecordOwnership(const RecordOwnership&) = delete;
    RecordOwnership& operator=(const RecordOwnership&) = delete;
    Record* Release() {
        Record* record = record_;
        record_ = nullptr;
        return record;
    }

private:
    Record* record_;
};

}  // namespace restapipp::backendapi
