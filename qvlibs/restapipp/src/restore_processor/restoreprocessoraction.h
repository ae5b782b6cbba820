// One of the five actions a restore runs through (RestoreAction in
// config/configrestore.h), with its state, times, error and retry record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "config/configrestore.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessorretry.h"
#include "text/qvjson.h"

namespace restapipp {

class RestoreProcessor;

// One action of a restore.
class RestoreProcessorAction {
public:
    RestoreProcessorAction(int32_t action, RestoreProcessor* processor);
    virtual ~RestoreProcessorAction() = default;

    // No change for the state it has. Active stamps the start time, a final
    // state the completion time; a given error is copied.
    void SetState(int32_t newState, const RestoreProcessorError* error);

    // "" for an idle action; otherwise the time from its start to its
    // completion (to now while it is not completed): seconds with three
    // decimals ("75.250"), or with asClock hours, minutes and seconds.
    std::string GetDurationText(bool asClock) const;

    // The record's JSON form: one member, "<two-digit number>:<name>", whose
    // object holds "name", "state", "timeStarted" and "timeStarted_msec",
    // and for a completed action "timeCompleted", "timeCompleted_msec" and
    // "duration_sec" (all strings), and "error" when there is one. Always
    // true; an exception leaves the object empty (logged).
    bool SerializeToJson(json::value& object) const;
    // Reads that form: every member's object as below. False when it is not
    // an object, or when a member's times are no numbers (logged; members
    // read before keep their effect).
    bool DeserializeFromJson(const json::value& object);
    // Reads "name" (the action), "state", "timeStarted_msec" and
    // "timeCompleted_msec" (milliseconds since 1970; an empty text changes
    // nothing); other members are not read. False when it is not an object
    // or a time is no number of milliseconds a tick count can hold.
    bool DeserializeFromJsoneActionElement(const json::value& element);

    std::atomic<int32_t> action;
    std::atomic<int32_t> state{0};
    std::atomic<int64_t> timeStarted{0};  // 100-ns ticks since 1970; 0 never (written by the
                                          // worker, read by a transfer saving the state)
    std::atomic<int64_t> timeCompleted{0};
    // The worker sets the error while the driver, the window and a transfer
    // saving the restore's state read it: set and read it through these.
    RestoreProcessorError Error() const;
    void SetError(const RestoreProcessorError& newError);
    RestoreProcessorRetry retry;
    RestoreProcessor* processor;
    bool paused = false;

private:
    RestoreProcessorError error;  // under errorMutex
    mutable std::mutex errorMutex;
};

}  // namespace restapipp
