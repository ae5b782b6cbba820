#include "qvdiskfaults_support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "files/qvfile.h"

uint64_t QvNumberFromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

std::string QvTextFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
}

std::string QvTailOf(const std::string& output) {
    return output.size() > 3000 ? "..." + output.substr(output.size() - 3000) : output;
}

int QvFailuresSoFar() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    }
    return failed;
}

std::vector<std::string> QvTemporariesBelow(const std::vector<std::string>& hostFolders) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    for (const std::string& folder : hostFolders) {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(folder, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const auto endsWith = [&](const std::string& end) {
                return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
            };
            if (endsWith(".tmp") || endsWith(".qvtmp") || name.find(".tmp.") != std::string::npos) {
                found.push_back(entry->path().string());
            }
        }
    }
    return found;
}

std::vector<QvDoneRecord> QvReadRecordsAfresh() {
    QvFile::ForgetCachedFolders();
    std::vector<QvDoneRecord> records;
    EXPECT_TRUE(ReadDoneRecords(&records));
    return records;
}

std::set<QvRecordKey> QvVersionsOf(const std::vector<QvDoneRecord>& records) {
    std::set<QvRecordKey> versions;
    for (const QvDoneRecord& record : records) {
        if (record.instruction == '+' || record.instruction == '=') {
            versions.insert({record.fileName, record.fguid, record.piece, record.sha1});
        }
    }
    return versions;
}

QvDiskFault QvDrawDiskFault(std::mt19937_64& random, const std::vector<std::string>& pathParts,
                            const std::vector<uint64_t>& startup, const std::vector<uint64_t>& calls) {
    const std::vector<QvDiskCallKind>& kinds = QvDiskCallKinds();
    const bool byPath = !pathParts.empty() && random() % 10 < 3;
    static const char* const kOnAFile[] = {"open", "read", "write", "facts", "move", "delete"};
    const QvDiskCallKind& kind = byPath ? *QvFindDiskCallKind(kOnAFile[random() % std::size(kOnAFile)])
                                        : kinds[random() % kinds.size()];
    QvDiskFault fault;
    fault.kind = kind.name;
    std::vector<std::string> errors;
    std::string error;
    for (const char* c = kind.errors;; ++c) {
        if (*c == ',' || *c == '\0') {
            errors.push_back(error);
            error.clear();
            if (*c == '\0') break;
        } else {
            error += *c;
        }
    }
    fault.error = errors[random() % errors.size()];
    const auto logarithmic = [&](uint64_t most) {
        const double u = std::uniform_real_distribution<double>(0, 1)(random);
        return static_cast<uint64_t>(std::floor(std::pow(static_cast<double>(most), u)));
    };
    if (byPath) {
        fault.pathPart = pathParts[random() % pathParts.size()];
        fault.when = logarithmic(40);
    } else {
        const size_t index = static_cast<size_t>(&kind - kinds.data());
        const uint64_t made = index < calls.size() ? calls[index] : 0;
        uint64_t most = 4;
        while (most < made) most *= 2;
        fault.when = (index < startup.size() ? startup[index] : 0) + logarithmic(most);
    }
    return fault;
}

void QvDiskFaultRuns::CheckEnded(const QvDiskFaultRun& run, const std::string& what, long long limitMs) {
    EXPECT_TRUE(run.started) << what;
    EXPECT_FALSE(run.timedOut) << what << ": still running after " << limitMs / 1000 << " s";
    for (const std::string& line : run.killedBySignal) {
        ADD_FAILURE() << what << ": " << line;
    }
    for (const std::string& report : QvSanitizerReports(sanitizerLog_)) {
        if (reported_.insert(report).second) {
            ADD_FAILURE() << what << ": " << report;
        }
    }
}

bool QvDiskFaultRuns::RuntimeGaveUp(const QvDiskFaultRun& run) {
    bool gaveUp = run.output.find("CHECK failed: sanitizer_") != std::string::npos;
    for (const std::string& file : QvSanitizerRuntimeFailures(sanitizerLog_)) {
        gaveUp |= runtimeFailures_.insert(file).second;
    }
    return gaveUp;
}
