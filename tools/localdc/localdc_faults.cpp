/*
 * Turns fault switches from text into records, keeps the active ones, and merges those that match
 * a request into one plan. A plan's holdMs is the time to pass to Hold, which blocks the calling
 * thread until Release, StopHolding or the time limit ends the wait. Switches and held requests
 * have separate mutexes, so a waiting request does not block changes to the switches, and clearing
 * a switch does not free a request it already holds.
 */
#include "localdc_faults.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "localdc_reply.h"

namespace {

// The longest a request is held when its switch names no time.
constexpr int kDefaultHoldMs = 60000;

// Read both for parsing and for DescribeJson, so a new kind needs a row here as well as a case in
// TakePlan.
struct KindName {
    QvLocalDcFaultKind kind;
    const char* name;
    bool needsValue;
    int defaultValue = -1;  // a value that may be left out; -1: none may
} const kKinds[] = {
    {QvLocalDcFaultKind::kDelay, "delay", true},
    {QvLocalDcFaultKind::kStatus, "status", true},
    {QvLocalDcFaultKind::kDrop, "drop", false},
    {QvLocalDcFaultKind::kTruncate, "truncate", false},
    {QvLocalDcFaultKind::kTruncateChunked, "truncatechunked", false},
    {QvLocalDcFaultKind::kBadChecksum, "badsum", false},
    {QvLocalDcFaultKind::kShortBody, "short", false},
    {QvLocalDcFaultKind::kShortFileId, "shortid", false},
    {QvLocalDcFaultKind::kSameCursor, "samecursor", false},
    {QvLocalDcFaultKind::kHold, "hold", true, kDefaultHoldMs},
};

// Nine digits at most keep std::stoi within an int. Signs, spaces and empty text are refused; a
// number above max is still written to *value, so use it only on true.
bool ParseCount(const std::string& text, int max, int* value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoi(text);
    return *value <= max;
}

}  // namespace

// "api/x:delay=9000,after=2,times=3" gives endpoint "api/x", value 9000, passing 2 and remaining
// 3. *fault is reset first and may be half filled on failure.
bool ParseLocalDcFault(const std::string& switchText, QvLocalDcFault* fault, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = "bad fault switch \"" + switchText + "\": " + why;
        return false;
    };
    *fault = QvLocalDcFault();
    // The last colon separates the two, so an endpoint may contain colons itself.
    size_t colon = switchText.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return fail("expected ENDPOINT:KIND");
    fault->endpoint = switchText.substr(0, colon);
    if (fault->endpoint[0] == '/')
        fault->endpoint.erase(0, 1);
    std::string rest = switchText.substr(colon + 1);

    size_t comma = rest.find(',');
    if (comma != std::string::npos) {
        // The added comma ends the last option like the others. A switch ending in a bare comma
        // thus yields an empty option, which is refused.
        std::string options = rest.substr(comma + 1) + ",";
        rest.erase(comma);
        bool timesSeen = false;
        bool afterSeen = false;
        for (size_t at = 0, end = 0; at < options.size(); at = end + 1) {
            end = options.find(',', at);
            const std::string option = options.substr(at, end - at);
            if (option.rfind("times=", 0) == 0 && !timesSeen) {
                timesSeen = true;
                if (!ParseCount(option.substr(6), 1000000, &fault->remaining) || fault->remaining < 1)
                    return fail("expected \",times=N\" with N of at least 1");
            } else if (option.rfind("after=", 0) == 0 && !afterSeen) {
                afterSeen = true;
                if (!ParseCount(option.substr(6), 1000000, &fault->passing))
                    return fail("expected \",after=K\" with a count K");
            } else {
                return fail("expected \",times=N\" or \",after=K\", each once");
            }
        }
    }
    size_t equals = rest.find('=');
    std::string name = rest.substr(0, equals);
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds) {
        if (name == k.name)
            kind = &k;
    }
    if (kind == nullptr)
        return fail("unknown kind \"" + name + "\"");
    fault->kind = kind->kind;
    // Applies to "hold" alone, which gets 60000; "hold=" has an equals sign and is refused below
    // for its empty number.
    if (kind->needsValue && equals == std::string::npos && kind->defaultValue >= 0) {
        fault->value = kind->defaultValue;
    } else if (kind->needsValue) {
        if (equals == std::string::npos ||
            !ParseCount(rest.substr(equals + 1), 3600000, &fault->value)) {
            return fail(std::string(kind->name) + " needs a number");
        }
        if (fault->kind == QvLocalDcFaultKind::kStatus &&
            (fault->value < 100 || fault->value > 599)) {
            return fail("status must be 100 to 599");
        }
        // Zero is refused because a plan's holdMs of 0 means no hold.
        if (fault->kind == QvLocalDcFaultKind::kHold && fault->value < 1)
            return fail("hold needs a time of at least 1 ms");
    } else if (equals != std::string::npos) {
        return fail(std::string(kind->name) + " takes no value");
    }
    return true;
}

void QvLocalDcFaults::Add(const QvLocalDcFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void QvLocalDcFaults::Clear(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoint.empty()) {
        faults_.clear();
    } else {
        std::erase_if(faults_, [&](const QvLocalDcFault& f) { return f.endpoint == endpoint; });
    }
}

// Runs under one lock, so two requests arriving together cannot both take a switch's last use.
// When several switches match, delays add up, the last status wins and the longest hold applies.
QvLocalDcFaultPlan QvLocalDcFaults::TakePlan(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    QvLocalDcFaultPlan plan;
    for (QvLocalDcFault& f : faults_) {
        if (f.endpoint != endpoint && f.endpoint != "*")
            continue;
        // Comes before the use is counted: with after=2,times=1 two requests pass and the third is
        // hit.
        if (f.passing > 0) {
            --f.passing;
            continue;
        }
        switch (f.kind) {
            case QvLocalDcFaultKind::kDelay:
                plan.delayMs += f.value;
                break;
            case QvLocalDcFaultKind::kStatus:
                plan.status = f.value;
                break;
            case QvLocalDcFaultKind::kDrop:
                plan.drop = true;
                break;
            case QvLocalDcFaultKind::kTruncate:
                plan.truncate = true;
                break;
            case QvLocalDcFaultKind::kTruncateChunked:
                plan.truncateChunked = true;
                break;
            case QvLocalDcFaultKind::kBadChecksum:
                plan.badChecksum = true;
                break;
            case QvLocalDcFaultKind::kShortBody:
                plan.shortBody = true;
                break;
            case QvLocalDcFaultKind::kShortFileId:
                plan.shortFileId = true;
                break;
            case QvLocalDcFaultKind::kSameCursor:
                plan.sameCursor = true;
                break;
            case QvLocalDcFaultKind::kHold:
                plan.holdMs = std::max(plan.holdMs, f.value);
                break;
        }
        if (f.remaining > 0)
            --f.remaining;
    }
    // Erased after the loop, since erasing inside it would invalidate the iteration. Switches
    // without a limit stay at -1 and are kept.
    std::erase_if(faults_, [](const QvLocalDcFault& f) { return f.remaining == 0; });
    return plan;
}

std::string QvLocalDcFaults::DescribeJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> items;
    for (const QvLocalDcFault& f : faults_) {
        const char* kind = "";
        for (const KindName& k : kKinds) {
            if (k.kind == f.kind)
                kind = k.name;
        }
        QvLocalDcJsonObject item;
        item.Add("endpoint", f.endpoint).Add("kind", kind).Add("value", f.value).Add("remaining", f.remaining);
        if (f.passing > 0)
            item.Add("passing", f.passing);
        items.push_back(item.Text());
    }
    return QvLocalDcJsonArray(items);
}

bool QvLocalDcFaults::Hold(const std::string& endpoint, int holdMs) {
    std::unique_lock<std::mutex> lock(holdMutex_);
    if (holdStopped_)
        return true;
    // A list keeps this iterator valid while other requests come and go during the wait, when the
    // mutex is not held.
    auto request = held_.insert(held_.end(), HeldRequest{endpoint, false});
    // Returns the condition's final value, so spurious wake-ups do not end the wait and a release
    // that coincides with the time limit still counts as a release.
    const bool released = holdWake_.wait_for(lock, std::chrono::milliseconds(holdMs), [&] {
        return request->released || holdStopped_;
    });
    held_.erase(request);
    if (!released)
        ++heldTooLong_;
    return released;
}

int QvLocalDcFaults::Release(const std::string& endpoint) {
    int released = 0;
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        for (HeldRequest& request : held_) {
            // A request already marked but not yet awake is still in the list; skipping it keeps
            // it from being counted twice.
            if (!request.released && (endpoint.empty() || request.endpoint == endpoint)) {
                request.released = true;
                ++released;
            }
        }
    }
    // Wakes every waiter because they share one condition variable; each then checks its own flag.
    holdWake_.notify_all();
    return released;
}

void QvLocalDcFaults::StopHolding() {
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        // Never reset, so later calls of Hold return true at once.
        holdStopped_ = true;
    }
    holdWake_.notify_all();
}

std::string QvLocalDcFaults::DescribeHeldJson() const {
    std::map<std::string, int> counts;
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        for (const HeldRequest& request : held_) {
            if (!request.released)
                ++counts[request.endpoint];
        }
    }
    QvLocalDcJsonObject json;
    for (const auto& [endpoint, count] : counts)
        json.Add(endpoint, count);
    return json.Text();
}

int QvLocalDcFaults::HeldTooLong() const {
    std::lock_guard<std::mutex> lock(holdMutex_);
    return heldTooLong_;
}
