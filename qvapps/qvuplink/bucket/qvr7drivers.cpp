#include "bucket/qvr7drivers.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bucket/qvr7enrich.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7workers.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "runtime/qvconsole.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int32_t kDivideBuffer = 32505856;
constexpr int64_t kJoinLimitBytes = 16000000000LL;

using OneWorker = bool (*)(const QvString&, const QvString&, const QvString&, const QvString&,
                           int64_t*, const QvR7Credentials*);

struct Driver {
    const char* name;
    const char* word;
    OneWorker oneWorker;
    bool verbose;  // picks the text of an unreadable output
};

const Driver kVerboseDriver{"R7_ProduceVerbose_FastFlat_FromSimple_FastFlat", kR7InstructionVerbose,
                            R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread, true};
const Driver kLastModifiedDriver{"R7_ProduceSimpleWithLastModifiedTimesFromSimple_FastFlat",
                                 kR7InstructionLastModified,
                                 R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread, false};

void DeleteAll(const std::vector<const QvStringVector*>& kinds) {
    for (const QvStringVector* names : kinds) {
        for (int32_t i = 0; i < names->GetCount(); ++i)
            QvBestEffort(QvFile::DeleteFile(names->GetAt(i)), "clean-up of our temporary");
    }
}

bool Drive(const Driver& d, const QvString& apiUrl, const QvString& flagOptions,
           const QvString& bucketId, const QvString& accountAuthToken, const QvString& programPath,
           const QvString& source, int64_t lineCount, const QvString& destination,
           int64_t* linesWritten, int64_t* millis, const QvR7Credentials* credentials) {
    const int64_t start = GetCurrentGmtMillis();
    *linesWritten = 0;
    *millis = 0;
    int n = R7_GetNumThreadsFromFlagOptions(flagOptions);
    if (n > lineCount) {
        R7_Say(flagOptions, QvString("%s specified numThreads=%d but there are only "
                                     "numLines=%lldso lowering numThreads to equal numLines.",
                                     d.name, n, static_cast<long long>(lineCount)));
        n = static_cast<int>(lineCount);
    }
    if (n <= 1) {
        const bool result =
            d.oneWorker(apiUrl, accountAuthToken, source, destination, linesWritten, credentials);
        R7_Say(flagOptions, QvString("%s - single_thread path successful.", d.name));
        *millis = std::llabs(GetCurrentGmtMillis() - start);
        return result;
    }

    QvStringVector shares, outputs, instructions, results;
    R7_GenerateVecOfTmpFileNames(n, &shares, "qvs", ".dat");
    if (shares.GetCount() != n ||
        !R7_Divide_FastFlat_IntoMultipleFiles(source, n, shares, lineCount, flagOptions)) {
        QvLogPrintf("ERROR: %s failed, R7_Divid_fastFlat_intoMultiple returned false", d.name);
        for (int32_t i = 0; i < shares.GetCount(); ++i)
            QvBestEffort(QvFile::ForceDeleteFile(shares.GetAt(i)->GetCStr()),
                         "clean-up of our temporary");
        return false;
    }
    R7_GenerateVecOfTmpFileNames(n, &outputs, "qvv", ".dat");
    R7_GenerateVecOfTmpFileNames(n, &instructions, "qvi", ".jsn");
    R7_GenerateVecOfTmpFileNames(n, &results, "qvr", ".jsn");
    const std::vector<const QvStringVector*> all{&instructions, &shares, &outputs, &results};
    if (outputs.GetCount() != n || instructions.GetCount() != n || results.GetCount() != n) {
        DeleteAll(all);
        return false;
    }
    QvString gmtStarted;
    QvString localStarted;
    GmtMillisToDateTimeStr(&gmtStarted, start);
    GmtMillisToDateTimeStr(&localStarted, GmtMillisToLocalMillis(start));

    std::vector<QvR7Worker> workers(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        QvR7Instruction keys{
            {"which_thread", std::to_string(i)},
            {"instruction_num", "000"},
            {"instruction", d.word},
            {"flag_options", flagOptions.GetCStr()},
            {"bucket_id", bucketId.GetCStr()},
            {"r7_base_api_url", apiUrl.GetCStr()},
            {"gmt_started", gmtStarted.GetCStr()},
            {"localtime_started", localStarted.GetCStr()},
            {"r7_acct_authorization_token", accountAuthToken.GetCStr()},
        };
        if (credentials != nullptr && credentials->IsSet()) {
            keys.push_back({"r7_hex_acct_id", credentials->accountId.GetCStr()});
            keys.push_back({"r7_application_key", credentials->applicationKey.GetCStr()});
        }
        keys.push_back({"my_json_in_file", instructions.GetAt(i)->GetCStr()});
        keys.push_back({"src_file", shares.GetAt(i)->GetCStr()});
        keys.push_back({"dst_file", outputs.GetAt(i)->GetCStr()});
        keys.push_back({"results_file", results.GetAt(i)->GetCStr()});
        if (!R7_WriteInstructionFile(*instructions.GetAt(i), keys)) {
            QvLogPrintf("ERROR: %s failed, could not write instr file to disk=%s", d.name,
                        instructions.GetAt(i)->GetCStr());
            for (int j = 0; j < i; ++j)
                QvSystem::EndWatchedProgram(workers[static_cast<size_t>(j)].processId);
            DeleteAll(all);
            return false;
        }
        R7_LaunchThreadOnInstructionFile(programPath, *instructions.GetAt(i),
                                         &workers[static_cast<size_t>(i)].processId);
    }

    const int64_t linesPerShare = std::max<int64_t>(1, lineCount / n);
    R7_WaitForWorkers(d.name, flagOptions, results, &workers,
                      R7_WorkerTimeoutMillis(linesPerShare + lineCount % n));
    R7_Say(flagOptions, QvString("%s - all threaded results are in.", d.name));

    bool result = true;
    QvString text;
    QvString value;
    for (int i = 0; i < n; ++i) {
        QvString problem;
        R7_ReadWorkerResult(d.name, i, *results.GetAt(i), workers[static_cast<size_t>(i)].givenUp,
                            &text, &problem);
        if (!problem.IsEmpty()) {
            R7_Say(flagOptions, problem);
            result = false;
            continue;
        }
        if (QvFile::GetUniqueStrAttrFromJsonSnippet(&text, "num_lines_in_dst_file", &value))
            *linesWritten += value.ToInt64(0);
        else
            QvLogPrintf(
                "ERROR: %s had success result from thread %d, but "
                "\"num_lines_in_dst_file\": was missing, resultFileContents=%s",
                d.name, i, text.GetCStr());
    }

    // The outputs in worker order. A given-up worker's output may be partial
    // and is left out; a worker that wrote no line made no output.
    for (int i = 0; i < n; ++i) {
        if (workers[static_cast<size_t>(i)].givenUp)
            continue;
        const QvString& output = *outputs.GetAt(i);
        // An output whose size could not be had is not left out as empty.
        int64_t size = 0;
        const QvReadOutcome look = QvReadFileSize(output.GetCStr(), &size);
        if (look == QvReadOutcome::kMissing || (look == QvReadOutcome::kRead && size == 0))
            continue;
        QvString problem;
        if (look == QvReadOutcome::kUnreadable) {
            problem.Format("ERROR: %s - could not look at sub file %d, exiting. fileName=%s",
                           d.name, i, output.GetCStr());
        } else if (size > kJoinLimitBytes) {
            problem.Format(
                "ERROR: %s - one sub file is more than 16 GBytes, this function is not "
                "designed for that. Exiting. NumBytes=%lld, fileName: %s",
                d.name, static_cast<long long>(size), output.GetCStr());
        }
        int64_t count = 0;
        char* buffer =
            problem.IsEmpty() ? QvFile::ReadLargeFileIntoBuf(output.GetCStr(), &count) : nullptr;
        if (buffer != nullptr && count != size) {
            std::free(buffer);
            buffer = nullptr;
        }
        if (problem.IsEmpty() && buffer == nullptr) {
            if (d.verbose)
                problem.Format(
                    "ERROR: %s - orig sub_B file exists and is %lld bytes, but we could "
                    "not read it for some reason. exiting. fileName=%s",
                    d.name, static_cast<long long>(size), output.GetCStr());
            else
                problem.Format(
                    "ERROR: %s - orig sub_A file exists and is %lld bytes, but we could "
                    "not read it for some reason. exiting. i=%d, fileName = %s",
                    d.name, static_cast<long long>(size), i, output.GetCStr());
        }
        if (problem.IsEmpty() &&
            !QvFile::AppendLargeBufToFile(destination.GetCStr(), buffer, count)) {
            problem.Format(
                "ERROR: %s - orig sub file was read into RAM and is %lld bytes, but we "
                "could not append it to final result for some reason. exiting. "
                "fileName=%s",
                d.name, static_cast<long long>(size), output.GetCStr());
        }
        std::free(buffer);
        if (!problem.IsEmpty()) {
            QvLog(&problem);
            R7_Console().Out("%s\n", problem.GetCStr());
            DeleteAll(all);
            return false;
        }
        R7_Say(flagOptions, QvString("Appended results from thread %d which was %lld bytes to to "
                                     "final file",
                                     i, static_cast<long long>(count)));
    }
    DeleteAll(all);
    *millis = std::llabs(GetCurrentGmtMillis() - start);
    R7_Say(flagOptions, QvString("%s - Multi-thread path successful, numThreads=%d, "
                                 "numLinesInFinalVerboseFile=%lld, numMillisProducingVerbose=%lld",
                                 d.name, n, static_cast<long long>(*linesWritten),
                                 static_cast<long long>(*millis)));
    return result;
}

}  // namespace

void R7_WaitForWorkers(const char* driverName, const QvString& flagOptions,
                       const QvStringVector& results, std::vector<QvR7Worker>* workers,
                       int64_t timeoutMillis) {
    const int64_t start = GetCurrentGmtMillis();
    int64_t sleepMillis = 500;
    int dots = 0;
    for (;;) {
        bool waiting = false;
        for (size_t i = 0; i < workers->size(); ++i) {
            QvR7Worker& w = (*workers)[i];
            if (w.done)
                continue;
            if (QvFile::FileExists(results.GetAt(static_cast<int32_t>(i)))) {
                w.done = true;
                sleepMillis = 500;
                continue;
            }
            // Its end is seen before the result is looked for again, so a
            // worker that moved its result into place and ended is not lost.
            const bool ended = w.processId == 0 || QvSystem::WatchedProgramHasEnded(w.processId);
            if (ended && QvFile::FileExists(results.GetAt(static_cast<int32_t>(i)))) {
                w.done = true;
                continue;
            }
            if (ended || GetCurrentGmtMillis() - start > timeoutMillis) {
                if (!ended)
                    QvSystem::EndWatchedProgram(w.processId);
                w.done = true;
                w.givenUp = true;
                QvLogPrintf("ERROR: %s - worker %zu %s without a result, its share failed",
                            driverName, i, ended ? "ended" : "timed out");
                continue;
            }
            waiting = true;
        }
        if (!waiting)
            break;
        QvSleep(sleepMillis);
        if (sleepMillis < 4000)
            sleepMillis += 250;
        if (R7_FlagsHave(flagOptions, 'v')) {
            R7_Console().Out(".");
            if (++dots % 76 == 0)
                R7_Console().Out("\n");
        }
    }
    if (dots % 76 != 0)
        R7_Console().Out("\n");
}

bool R7_ReadWorkerResult(const char* driverName, int index, const QvString& resultFile,
                         bool givenUp, QvString* text, QvString* problem) {
    QvString value;
    problem->Clear();
    text->Clear();
    if (givenUp) {
        problem->Format("ERROR: %s - worker %d gave no result, resultFileName=%s", driverName,
                        index, resultFile.GetCStr());
    } else if (!QvFile::ReadFileIntoQvString(resultFile.GetCStr(), text)) {
        problem->Format("ERROR: %s could not read result from thread %d, resultFileName=%s",
                        driverName, index, resultFile.GetCStr());
    } else if (text->GetLength() <= 4) {
        problem->Format(
            "ERROR: %s read reasults from thread %d, but resultFile did not contain "
            "enough characters to be valid, resultFileName=%s",
            driverName, index, resultFile.GetCStr());
    } else if (!QvFile::GetUniqueStrAttrFromJsonSnippet(text, "result", &value)) {
        problem->Format(
            "ERROR: %s read reasults from thread %d, but resultFile did not contain "
            "\"result\": attribute, resultFileContents=%s",
            driverName, index, text->GetCStr());
    } else if (!value.Equals("true")) {
        problem->Format(
            "ERROR: %s read reasults from thread %d, but \"result\": was not "
            "\"true\", resultFileContents=%s",
            driverName, index, text->GetCStr());
    }
    return problem->IsEmpty();
}

int64_t R7_WorkerTimeoutMillis(int64_t linesInShare) {
    return 600000 + 2000 * std::max<int64_t>(0, linesInShare);
}

bool R7_Divide_FastFlat_IntoMultipleFiles(const QvString& sourceFileName, int count,
                                          const QvStringVector& shareNames, int64_t lineCount,
                                          const QvString& flagOptions) {
    QvFastFileReader reader;
    QvString error;
    reader.QvSetRamCacheSize(20000000, &error);
    if (!reader.QvOpenFileReadOnly(sourceFileName.GetCStr(), &error)) {
        R7_Say(flagOptions, QvString("R7_Divide_FastFlat_IntoMultipleFiles could not open "
                                     "srcFileName=%s, errStr=%s",
                                     sourceFileName.GetCStr(), error.GetCStr()));
        return false;
    }
    const int64_t perShare = std::max<int64_t>(1, lineCount / std::max(1, count));
    int share = 0;
    int64_t inShare = 0;
    int64_t linesRead = 0;
    QvString buffer;
    buffer.Reserve(kDivideBuffer, QvString::ReserveMode::Exact);
    auto append = [&](const char* which) {
        if (buffer.IsEmpty())
            return true;
        const QvString& name = *shareNames.GetAt(share);
        if (!QvFile::AppendQvStringToFile(name.GetCStr(), &buffer)) {
            R7_Say(flagOptions, QvString("ERROR: R7_Divide_FastFlat_IntoMultipleFiles could not "
                                         "append_%s to dstFileName=%s",
                                         which, name.GetCStr()));
            return false;
        }
        buffer.Clear();
        return true;
    };
    QvString line;
    // A last line without its line feed goes to its share like any other.
    while (reader.QvReadOneLine(&line, &error) || reader.QvTakeUnfinishedLastLine(&line)) {
        ++linesRead;
        buffer.Append(&line);
        buffer.Append("\n");
        if (line.GetCharAt(0) != '#')
            ++inShare;
        if (inShare >= perShare) {
            if (!append("A"))
                return false;
            if (share < count - 1) {
                ++share;
                inShare = 0;
            }
        }
        if (buffer.GetLength() > kDivideBuffer && !append("B"))
            return false;
    }
    reader.QvCloseFile();
    // Shares cut short would leave the rest of the list undone.
    if (reader.QvStoppedEarly()) {
        R7_Say(flagOptions, QvString("ERROR: R7_Divide_FastFlat_IntoMultipleFiles could not read "
                                     "srcFileName=%s to its end, errStr=%s",
                                     sourceFileName.GetCStr(), error.GetCStr()));
        return false;
    }
    if (!append("C"))
        return false;
    R7_Say(flagOptions, QvString("successfully divided %lld lines of file into %d separate files.",
                                 static_cast<long long>(linesRead), count));
    return true;
}

bool R7_ProduceVerbose_FastFlat_FromSimple_FastFlat(
    const QvString& apiUrl, const QvString& flagOptions, const QvString& bucketId,
    const QvString& accountAuthToken, const QvString& programPath, const QvString& source,
    int64_t lineCount, const QvString& destination, int64_t* linesWritten, int64_t* millis,
    const QvR7Credentials* credentials) {
    return Drive(kVerboseDriver, apiUrl, flagOptions, bucketId, accountAuthToken, programPath,
                 source, lineCount, destination, linesWritten, millis, credentials);
}

bool R7_ProduceSimpleWithLastModifiedTimesFromSimple_FastFlat(
    const QvString& apiUrl, const QvString& flagOptions, const QvString& bucketId,
    const QvString& accountAuthToken, const QvString& programPath, const QvString& source,
    int64_t lineCount, const QvString& destination, int64_t* linesWritten, int64_t* millis,
    const QvR7Credentials* credentials) {
    return Drive(kLastModifiedDriver, apiUrl, flagOptions, bucketId, accountAuthToken, programPath,
                 source, lineCount, destination, linesWritten, millis, credentials);
}
