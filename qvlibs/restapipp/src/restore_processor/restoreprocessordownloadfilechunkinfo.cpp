/*
 * Turns one line of a restore's candidate list into a chunk record and keeps that record's
 * download state. Parse has to run first: it notes where each TAB field lies in the line, and the
 * type, the counters, the name checks, the sequence number and the JSON are all read through those
 * places. Downloads then change the state, the counters and the retry record. SaveToJson writes
 * these out, and LoadStateFromJson puts them back into a record whose fields come from its list
 * line, since it does not read the fields themselves.
 */
#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "config/configrestore.h"
#include "utils/logutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr size_t kLongestPathComponent = 128;

// Lets a caller step into parsed JSON without checks of its own: a value that is no object and a
// missing key both give null. The pointer aims into object, so it must not outlive it.
const json::value* Member(const json::value& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.as_object().find(key);
    return found != object.as_object().end() ? &found->second : nullptr;
}

}  // namespace

bool IsSafePathComponent(std::string_view text) {
    // Refusing a leading '.' rules out "." and ".." together; a '.' further on is let through, so
    // "a..b" passes.
    if (text.empty() || text.size() > kLongestPathComponent || text.front() == '.') {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The ranges are compared directly, so the answer does not depend on the locale, and the
        // bytes of a non-ASCII UTF-8 character are refused.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

RestoreProcessorDownloadFileChunkInfo::RestoreProcessorDownloadFileChunkInfo(std::string text,
                                                                             int64_t index)
    : logWriterIndex(index), line(std::move(text)) {
    // The retry record logs under its own index, so it needs the same one as the chunk.
    retry.logWriterIndex = index;
}

bool RestoreProcessorDownloadFileChunkInfo::Parse() {
    if (line.empty()) {
        return false;
    }
    // Cleared before the checks below, so that after a refused line Field cannot use places left
    // from an earlier parse.
    fieldCount_ = 0;
    // A FieldPlace holds 32-bit offsets, so a field further along than this could not be
    // addressed.
    if (line.size() > UINT32_MAX) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "line of " + std::to_string(line.size()) + " bytes is invalid");
        return false;
    }
    // The text before the first TAB and between two TABs is a field even when
    // empty; the text after the last TAB only when it is not.
    size_t count = 0;
    // Goes on counting past kChunkFieldCount but stops storing there: a line of twelve fields
    // gives count 12 while places_ keeps to its eleven entries.
    const auto add = [&](size_t start, size_t end) {
        if (count < kChunkFieldCount) {
            places_[count] = {static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
        }
        ++count;
    };
    size_t start = 0;
    // Each TAB closes the field that began at start. The line "a", TAB, TAB, "b" gives offset 0
    // length 1, then offset 2 length 0, and after the loop offset 3 length 1.
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        add(start, tab);
        start = tab + 1;
    }
    if (start < line.size()) {
        add(start, line.size());
    }
    // Has to be set before InitType, which reads the type marker through Field, and Field looks at
    // fieldCount_.
    fieldCount_ = static_cast<uint32_t>(count);
    if (count < 4) {
        WriteLogRecord(logWriterIndex, kSeverityError, "line " + line + " is invalid");
        return false;
    }
    InitType();
    // A summary line short of fields gets empty ones at position 5, so that
    // its last two stay the size and the path.
    if (type == kChunkSummaryOfLargeFile && count > 5 && count < kChunkFieldCount) {
        const size_t padding = kChunkFieldCount - count;
        // Moves the tail starting from its last field, so that no place is overwritten before it
        // was copied. With nine fields padding is 2: 8 goes to 10, 7 to 9, 6 to 8 and 5 to 7,
        // which leaves 5 and 6 to be emptied.
        for (size_t i = count; i-- > 5;) {
            places_[i + padding] = places_[i];
        }
        for (size_t i = 5; i < 5 + padding; ++i) {
            // An empty place has length 0 but still counts as a field, so Field gives "" for it
            // and not the whole line.
            places_[i] = {};
        }
        fieldCount_ = kChunkFieldCount;
    }
    // Reached with four fields or more. A count other than eleven is logged, yet the line is still
    // taken and Parse returns true.
    if (fieldCount_ != kChunkFieldCount) {
        WriteLogRecord(logWriterIndex, kSeverityError, "line " + line + " is invalid");
    }
    double size = 0.0;
    try {
        // stod takes the leading number and ignores what follows: "1.5e3" gives 1500 and "12abc"
        // gives 12. A text with no number, or an empty one, throws, and size stays 0.
        size = std::stod(FieldText(kChunkFieldBytes));
    } catch (const std::exception& error) {
        WriteLogRecord(logWriterIndex, kSeverityError, std::string(", exception: ") + error.what());
    }
    bytes.SetValue(kCounterSelected, size);
    bytes.SetValue(kCounterDownloaded, 0.0);
    fileChunks.SetValue(kCounterSelected, 1.0);
    fileChunks.SetValue(kCounterDownloaded, 0.0);
    return true;
}

// Markers are compared whole, apart from the summary one, which may stand anywhere in the text:
// "x!-" and "a!-b" are summaries, while "C--" and "c-- " match nothing.
void RestoreProcessorDownloadFileChunkInfo::InitType() {
    const std::string_view flag = Field(kChunkFieldFlag);
    if (flag == "s--") {
        type = kChunkSmallFile;
    } else if (flag == "c--") {
        type = kChunkChunkFile;
    } else if (flag.find("!-") != std::string::npos) {
        type = kChunkSummaryOfLargeFile;
    } else if (flag == "--1") {
        type = kChunkResourceFork;
    } else if (type == kChunkUndefined) {
        // Logged only while the record has no type yet; a type set earlier is kept when the marker
        // is unknown.
        WriteLogRecord(logWriterIndex, kSeverityError, "unknown type");
    }
}

std::string_view RestoreProcessorDownloadFileChunkInfo::Field(size_t index) const {
    // The second test matters for a line of more than eleven fields, where fieldCount_ is larger
    // than the places_ array.
    if (index >= fieldCount_ || index >= kChunkFieldCount) {
        return line;
    }
    return std::string_view(line).substr(places_[index].start, places_[index].length);
}

// Makes downloaded equal to selected: 1234 and 1234 in bytes, 1 and 1 in fileChunks. The other
// amounts are cleared because the file adds them up over its chunks, and one left over would still
// mark the file as to be retried or unavailable.
void RestoreProcessorDownloadFileChunkInfo::MarkDownloaded() {
    const double size = bytes.GetValue(kCounterSelected);
    for (RestoreProcessorProgressInfoFileElementCounter* group : {&bytes, &fileChunks}) {
        const double whole = group == &bytes ? size : 1.0;
        group->SetValue(kCounterSelected, whole);
        group->SetValue(kCounterSkipped, 0.0);
        group->SetValue(kCounterToBeRetried, 0.0);
        group->SetValue(kCounterUnavailable, 0.0);
        group->SetValue(kCounterDownloaded, whole);
    }
    state = 2;
    requested = false;
}

std::string RestoreProcessorDownloadFileChunkInfo::RetryDescription() const {
    return ", fguid: " + FieldText(kChunkFieldFguid) +
           ", chunkTypeAndSequence: " + FieldText(kChunkFieldChunkTypeAndSequence);
}

bool RestoreProcessorDownloadFileChunkInfo::IsRetryNeeded() {
    return retry.IsRetryNeeded(RetryDescription().c_str());
}

}  // namespace restapipp

namespace restapipp {

// The count is tested first because Field gives the whole line for a field that is not there: an
// unparsed line "abc" would otherwise pass all three checks.
bool RestoreProcessorDownloadFileChunkInfo::HasSafeNames() const {
    return FieldCount() > kChunkFieldFguid && IsSafePathComponent(Field(kChunkFieldFileId)) &&
           IsSafePathComponent(Field(kChunkFieldChunkTypeAndSequence)) &&
           IsSafePathComponent(Field(kChunkFieldFguid));
}

bool RestoreProcessorDownloadFileChunkInfo::SequenceNumber(uint64_t* number) const {
    const std::string_view name = Field(kChunkFieldChunkTypeAndSequence);
    const size_t at = name.find("_n");
    // The digits begin at at + 2, so a name ending in "_n" has none and is refused. Fifteen
    // hexadecimal digits are 60 bits, which is why value cannot overflow below.
    if (at == std::string::npos || at + 2 >= name.size() || name.size() - at - 2 > 15) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = at + 2; i < name.size(); ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        // For "c_n1f" value goes from 0 to 1 and then to 1 * 16 + 15 = 31. The caller's number is
        // written only after the last digit was accepted.
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    *number = value;
    return true;
}

std::string RestoreProcessorDownloadFileChunkInfo::TypeName() const {
    switch (type) {
        case kChunkSmallFile:
            return "smallFile";
        case kChunkChunkFile:
            return "chunkFile";
        case kChunkSummaryOfLargeFile:
            return "summaryOfLargeFile";
        case kChunkResourceFork:
            return "resourceFork";
        default:
            return "undefined";
    }
}

void RestoreProcessorDownloadFileChunkInfo::SaveToJson(json::value& object) const {
    json::value::object_t members;
    members["bytesInOrigFile"] = json::value(FieldText(kChunkFieldBytes));
    members["chunkTypeAndSequence"] = json::value(FieldText(kChunkFieldChunkTypeAndSequence));
    json::value bytesGroup(json::value::object_t{});
    bytes.SerializeToJson(bytesGroup);
    json::value chunksGroup(json::value::object_t{});
    fileChunks.SerializeToJson(chunksGroup);
    json::value::object_t counters;
    counters["bytes"] = bytesGroup;
    counters["fileChunks"] = chunksGroup;
    members["counters"] = json::value(std::move(counters));
    members["fguid"] = json::value(FieldText(kChunkFieldFguid));
    members["flag"] = json::value(FieldText(kChunkFieldFlag));
    // A retry type of 1 marks a chunk that has a retry on record; its count and time are written
    // only then.
    members["retry"] = json::value(retry.type == 1);
    if (retry.type == 1) {
        members["retryCount"] = json::value(retry.retryCount);
        members["lastRetry"] = json::value(TimeUtils::FormatTicksWithMillis(retry.lastRetryTimestamp));
        // There are 10000 ticks in a millisecond: 25000 ticks are saved as "2", so the part below
        // a millisecond is lost when the state is loaded again.
        members["lastRetry_msec"] = json::value(std::to_string(retry.lastRetryTimestamp / 10000));
    }
    members["sha1"] = json::value(FieldText(kChunkFieldSha1));
    members["state"] = json::value(std::string(state == 2   ? "completedSuccess"
                                               : state == 3 ? "completedFailed"
                                                            : "idle"));
    members["timeCreated"] = json::value(FieldText(kChunkFieldTimeCreated));
    members["timeModified"] = json::value(FieldText(kChunkFieldTimeModified));
    members["type"] = json::value(TypeName());
    // Written beside the counters and not read by LoadStateFromJson, which gets the same fact back
    // from the counters.
    if (fileChunks.GetValue(kCounterUnavailable) != 0.0) {
        members["unavailable"] = json::value(true);
    }
    object = json::value(std::move(members));
}

// Members may come in any order, and one that is missing leaves the record's present value alone.
void RestoreProcessorDownloadFileChunkInfo::LoadStateFromJson(const json::value& object) {
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, member] : object.as_object()) {
        if (key == "state") {
            state = member.is_string() ? RestoreStateFromName(member.as_string().c_str()) : 0;
        } else if (key == "retry") {
            retry.type = member.is_boolean() && member.as_boolean() ? 1 : 0;
        } else if (key == "retryCount") {
            retry.retryCount = member.is_number() ? member.as_number() : 0.0;
        } else if (key == "lastRetry_msec") {
            // Milliseconds into ticks; a text that is no such number is left.
            int64_t millis = 0;
            const std::string text = member.is_string() ? member.as_string() : std::string();
            const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), millis);
            // The number must reach the end of the text, so "12x" is refused, and the two limits
            // keep the multiplication by 10000 from overflowing.
            if (!text.empty() && fault == std::errc() && end == text.data() + text.size() &&
                millis <= INT64_MAX / 10000 && millis >= INT64_MIN / 10000) {
                retry.lastRetryTimestamp = millis * 10000;
            }
        } else if (key == "counters") {
            if (const json::value* group = Member(member, "bytes")) {
                bytes.DeserializeFromJson(*group);
            }
            if (const json::value* group = Member(member, "fileChunks")) {
                fileChunks.DeserializeFromJson(*group);
            }
        }
    }
}

}  // namespace restapipp
