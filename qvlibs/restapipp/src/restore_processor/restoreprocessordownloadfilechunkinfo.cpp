#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"

#include "utils/logutils.h"

namespace restapipp {

RestoreProcessorDownloadFileChunkInfo::RestoreProcessorDownloadFileChunkInfo(std::string text,
                                                                             int64_t index)
    : logWriterIndex(index), line(std::move(text)) {
    retry.logWriterIndex = index;
}

bool RestoreProcessorDownloadFileChunkInfo::Parse() {
    if (line.empty()) {
        return false;
    }
    fields.clear();
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    if (start < line.size()) {
        fields.push_back(line.substr(start));
    }
    if (fields.size() < 4) {
        WriteLogRecord(logWriterIndex, kSeverityError, "line " + line + " is invalid");
        return false;
    }
    InitType();
    if (type == kChunkSummaryOfLargeFile && fields.size() > 5) {
        while (fields.size() < kChunkFieldCount) {
            fields.insert(fields.begin() + 5, std::string());
        }
    }
    if (fields.size() != kChunkFieldCount) {
        WriteLogRecord(logWriterIndex, kSeverityError, "line " + line + " is invalid");
    }
    double size = 0.0;
    try {
        size = std::stod(Field(kChunkFieldBytes));
    } catch (const std::exception& error) {
        WriteLogRecord(logWriterIndex, kSeverityError, std::string(", exception: ") + error.what());
    }
    bytes.SetValue(kCounterSelected, size);
    bytes.SetValue(kCounterDownloaded, 0.0);
    fileChunks.SetValue(kCounterSelected, 1.0);
    fileChunks.SetValue(kCounterDownloaded, 0.0);
    return true;
}

void RestoreProcessorDownloadFileChunkInfo::InitType() {
    const std::string& flag = Field(kChunkFieldFlag);
    if (flag == "s--") {
        type = kChunkSmallFile;
    } else if (flag == "c--") {
        type = kChunkChunkFile;
    } else if (flag.find("!-") != std::string::npos) {
        type = kChunkSummaryOfLargeFile;
    } else if (flag == "--1") {
        type = kChunkResourceFork;
    } else if (type == kChunkUndefined) {
        WriteLogRecord(logWriterIndex, kSeverityError, "unknown type");
    }
}

const std::string& RestoreProcessorDownloadFileChunkInfo::Field(size_t index) const {
    return index < fields.size() ? fields[index] : line;
}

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
}

std::string RestoreProcessorDownloadFileChunkInfo::RetryDescription() const {
    return ", fguid: " + Field(kChunkFieldFguid) +
           ", chunkTypeAndSequence: " + Field(kChunkFieldChunkTypeAndSequence);
}

bool RestoreProcessorDownloadFileChunkInfo::IsRetryNeeded() {
    return retry.IsRetryNeeded(RetryDescription().c_str());
}

}  // namespace restapipp
