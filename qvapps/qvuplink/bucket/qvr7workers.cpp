/*
 * Hands work to copies of the engine through files, and carries out such work inside a copy. The
 * parent's side names the private files, writes an instruction as JSON and starts a worker on it.
 * In the worker, R7_ThreadFollowInstruction reads that JSON, checks the paths, runs one of three
 * jobs and delivers a result text. The instruction must be on disk before the launch, because a
 * worker that finds no file gives up without an answer. Instruction contents reach the log only as
 * MaskedText made them, while the job works with the real values.
 */
#include "bucket/qvr7workers.h"

#include <nlohmann/json.hpp>

#include "bucket/qvr7enrich.h"
#include "bucket/qvr7folders.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

using Json = nlohmann::json;

constexpr char kFollowHead[] = "ERROR: R7_ThreadFollowInstruction";
// With kPauseMillis after each failed read, the worker waits 12 * 300 = 3600 ms in all before it
// gives up on its instruction.
constexpr int kReadAttempts = 12;
constexpr int kMoveAttempts = 12;
// Shared by the reading of the instruction and the replacing of the results file.
constexpr int kPauseMillis = 300;
constexpr char kNotBeside[] =
    "it is the instruction file itself or lies outside the worker's folder";

// The keys whose values are secrets.
bool IsSecretKey(const std::string& key) {
    // The match is exact, case included. A new instruction key that carries a secret has to be
    // added here, or its value is logged as it stands.
    return key == "r7_acct_authorization_token" || key == "r7_application_key" ||
           key == "upload_auth_token";
}

// A parsed instruction and the text to log for it (secrets masked).
struct Instruction {
    // Replaced by an empty object when the text is no JSON object, so that Get then reports every
    // key as missing.
    Json json;
    std::string fileName;
    // Made once after parsing; a later change to json would not show in it.
    std::string shown;

    // The value of a key; false when it is missing or not a text.
    bool Get(const char* key, QvString* value) const {
        // Cleared first, so a caller that ignores the return value, as for the optional
        // credentials, is left with an empty text and not an older one.
        value->Clear();
        auto found = json.find(key);
        // A number or a nested object counts as missing and is not converted: {"bucket_id": 5} has
        // no usable bucket_id.
        if (found == json.end() || !found->is_string())
            return false;
        const std::string& text = found->get_ref<const std::string&>();
        value->Set(text.data(), static_cast<int32_t>(text.size()));
        return true;
    }
    // Logs the line followed by the file's name and its masked contents.
    void LogWithContents(const char* line) const {
        // The line is passed as an argument and not as the format, so a "%" in it or in a path is
        // printed as it is.
        QvLogPrintf("%s%s, jsonContents=%s", line, fileName.c_str(), shown.c_str());
    }
};

// Masks a copy, so the job still gets the real secrets. Only keys at the top level are looked at:
// {"upload_auth_token":"abc"} is shown as {"upload_auth_token":"xXxXxXx"}. Without an indent
// dump() gives a single line, which keeps a log entry in one piece.
std::string MaskedText(const Json& json) {
    if (!json.is_object())
        return "(not a JSON object)";
    Json shown = json;
    for (auto& [key, value] : shown.items()) {
        if (IsSecretKey(key))
            value = kR7MaskedSecret;
    }
    return shown.dump();
}

}  // namespace

void R7_GenerateVecOfTmpFileNames(int count, QvStringVector* names, const char* prefix,
                                  const char* extension) {
    if (names == nullptr) {
        QvLog("ERROR: R7_GenerateVecOfTmpFileNames NULL arg");
        return;
    }
    names->Clear();
    QvString name;
    // A count of zero or less leaves the vector empty as well, but without a log line.
    for (int i = 0; i < count; ++i) {
        if (!QvFile::ComposeUniquePrivateTempFileName(&name, prefix, extension)) {
            QvLog(
                "ERROR: R7_GenerateVecOfTmpFileNames could not have the private temporary "
                "folder");
            // All or nothing: when the third name fails, the first two are dropped too, so a
            // caller can rely on either the full count or none.
            names->Clear();
            return;
        }
        names->AddCopy(name.GetCStr());
    }
}

QvString R7_ComposeInstructionText(const QvR7Instruction& keys) {
    std::string text = "{\n";
    for (size_t i = 0; i < keys.size(); ++i) {
        text += "  " + Json(keys[i].first).dump() + ": " + Json(keys[i].second).dump();
        // JSON allows no comma after the last pair, so only the pairs before it get one.
        text += i + 1 < keys.size() ? ",\n" : "\n";
    }
    text += "}\n";
    QvString result;
    result.Set(text.data(), static_cast<int32_t>(text.size()));
    return result;
}

bool R7_WriteInstructionFile(const QvString& fileName, const QvR7Instruction& keys) {
    const QvString text = R7_ComposeInstructionText(keys);
    return QvFile::WritePrivateFileToDisk(fileName.GetCStr(), text.GetCStr(), text.GetLength());
}

void R7_LaunchThreadOnInstructionFile(const QvString& programPath,
                                      const QvString& instructionFileName, int* processId) {
    // Set before anything can fail, so each early return below leaves 0 for "did not start".
    if (processId != nullptr)
        *processId = 0;
    QvString program(&programPath);
    // The comparison heeds case, so a path ending in ".EXE" still gets ".exe" appended.
    if (!program.EndsWith(".exe"))
        program.Append(".exe");
    if (!QvFile::FileExists(&program)) {
        QvLogPrintf(
            "ERROR: R7_LaunchThreadOnInstructionFile - executable is not here, so "
            "failing: %s",
            program.GetCStr());
        return;
    }
    // Both paths are quoted because they may hold blanks, as C:\Program Files does; unquoted, the
    // command would split there.
    const QvString command(
        QvString("\"%s\" -r7_thread \"%s\"", program.GetCStr(), instructionFileName.GetCStr()));
    QvLogPrintf("About to async run -r7_thread processid=%u with cmd: %s", QvGetCurrentProcessId(),
                command.GetCStr());
    int started = 0;
    // An id of 0 counts as a failure even if the call reports success, since callers read 0 as no
    // worker to watch.
    if (!QvSystem::RunCommandAsyncHiddenWatched(&command, &started) || started == 0) {
        QvLog("ERROR: R7_LaunchThreadOnInstructionFile qvuplink -r7_thread failed");
        return;
    }
    if (processId != nullptr)
        *processId = started;
}

QvString R7_ComposeResultText(bool result, int64_t numLinesInDstFile,
                              const QvR7TransmitCounts* counts) {
    // The numbers are written as quoted texts, and every line ends in a comma, the last one too. A
    // reader must therefore not treat this as strict JSON, unlike the instruction file.
    QvString text("{\n  \"result\": \"%s\",\n  \"num_lines_in_dst_file\": \"%lld\",\n",
                  result ? "true" : "false", static_cast<long long>(numLinesInDstFile));
    if (counts != nullptr)
        text.AppendFormat(
            "  \"num_files_to_upload\": \"%lld\",\n  \"num_files_uploaded\": \"%lld\",\n"
            "  \"num_bytes_uploaded\": \"%lld\",\n",
            static_cast<long long>(counts->filesToUpload),
            static_cast<long long>(counts->filesUploaded),
            static_cast<long long>(counts->bytesUploaded));
    text.Append("}\n");
    return text;
}

// Works in stages: read and parse, check the results file, check the other keys and paths, run the
// job, deliver the answer. Until the results file is accepted there is no place to answer, so each
// failure returns false at once. After that nothing returns early: a failure only keeps "result"
// at "false", and the delivery still takes place so that the parent hears of it.
bool R7_ThreadFollowInstruction(const QvString& instructionFileName, QvString* resultText,
                                bool* refused) {
    if (refused != nullptr)
        *refused = false;
    // Only logs and sets the flag. The caller must stop the work itself, by returning or by
    // clearing complete.
    auto refuse = [&](const char* key, const QvString& path, const char* why) {
        QvLogPrintf("%s refuses %s=%s: %s, instr_file=%s", kFollowHead, key, path.GetCStr(), why,
                    instructionFileName.GetCStr());
        if (refused != nullptr)
            *refused = true;
    };
    if (!QvFile::FileExists(&instructionFileName)) {
        QvLogPrintf("%s, instruction file missing, fileName=%s", kFollowHead,
                    instructionFileName.GetCStr());
        return false;
    }
    QvString text;
    bool read = false;
    for (int attempt = 1; attempt <= kReadAttempts && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(instructionFileName.GetCStr(), &text);
        if (!read)
            QvSleep(kPauseMillis);
    }
    if (!read) {
        QvLogPrintf("%s tried 10 times, failed to read instr_file_A=%s", kFollowHead,
                    instructionFileName.GetCStr());
        return false;
    }
    if (text.GetLength() < 20) {
        QvLogPrintf("%s read instr but too short!  instr_file_B=%s", kFollowHead,
                    instructionFileName.GetCStr());
        return false;
    }
    Instruction instruction;
    instruction.fileName = instructionFileName.GetCStr();
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object and becomes {} below. Such a file then fails for lack of results_file.
    instruction.json =
        Json::parse(text.GetCStr(), text.GetCStr() + text.GetLength(), nullptr, false);
    if (!instruction.json.is_object())
        instruction.json = Json::object();
    // Must come before the first LogWithContents, which prints this text.
    instruction.shown = MaskedText(instruction.json);

    QvString resultsFile;
    if (!instruction.Get("results_file", &resultsFile)) {
        instruction.LogWithContents(
            "ERROR: R7_ThreadFollowInstruction read instr but could not find results_file "
            "inside!  instr_file_B=");
        return false;
    }
    if (resultsFile.GetLength() <= 1) {
        instruction.LogWithContents(
            "ERROR: R7_ThreadFollowInstruction read instr, found results_file, too short  "
            "instr_file_B=");
        return false;
    }
    // The worker writes only in its worker folder (the instruction's), and
    // never over the instruction itself: else it writes nothing at all.
    if (!QvFile::IsBesideInstructionFile(resultsFile.GetCStr(), instructionFileName.GetCStr())) {
        refuse("results_file", resultsFile, kNotBeside);
        return false;
    }

    // The order is fixed, because the references below pick the values by index, 0 for the
    // instruction word to 6 for the API address. Insert a key in the middle and they all shift.
    struct Required {
        const char* key;
        const char* missing;
        QvString value;
    } required[] = {
        {"instruction", "did not contain instruction inside!  instr_file_C=", {}},
        {"src_file", "did not contain src_file!  instr_file_D=", {}},
        {"dst_file", "did not contain dst_file!  instr_file_E=", {}},
        {"r7_acct_authorization_token",
         "did not contain r7AcctAuthorizationToken!  instr_file_F=",
         {}},
        {"flag_options", "did not contain flag_options!  instr_file_G=", {}},
        {"bucket_id", "did not contain bucket_id!  instr_file_H=", {}},
        {"r7_base_api_url", "did not contain r7_base_api_url!  instr_file_I=", {}},
    };
    bool complete = true;
    // Goes on after a missing key, so that a single run logs all the missing ones.
    for (Required& r : required) {
        if (!instruction.Get(r.key, &r.value)) {
            instruction.LogWithContents(
                (std::string(kFollowHead) + " read instr file but " + r.missing).c_str());
            complete = false;
        }
    }
    const QvString& word = required[0].value;
    const QvString& source = required[1].value;
    const QvString& destination = required[2].value;
    // A copy and not a reference like its neighbours, because the transmission gets a writable
    // pointer to it.
    QvString token(&required[3].value);
    const QvString& flagOptions = required[4].value;
    const QvString& bucketId = required[5].value;
    const QvString& apiUrl = required[6].value;

    // The list it reads (and a transmitting worker deletes) and the list it
    // writes lie in the worker folder too, and are files of their own.
    if (complete) {
        // Only the two producing jobs write dst_file, so only for them is it checked; a
        // transmission may carry a filler such as "none".
        const bool producing =
            word.Equals(kR7InstructionVerbose) || word.Equals(kR7InstructionLastModified);
        if (!QvFile::IsBesideInstructionFile(source.GetCStr(), instructionFileName.GetCStr())) {
            refuse("src_file", source, kNotBeside);
            complete = false;
        } else if (source.EqualsNoCase(&resultsFile)) {
            refuse("src_file", source, "it is the results file");
            complete = false;
        } else if (producing && !QvFile::IsBesideInstructionFile(destination.GetCStr(),
                                                                 instructionFileName.GetCStr())) {
            refuse("dst_file", destination, kNotBeside);
            complete = false;
        } else if (producing &&
                   (destination.EqualsNoCase(&source) || destination.EqualsNoCase(&resultsFile))) {
            refuse("dst_file", destination, "it is the source or the results file");
            complete = false;
        }
    }

    // These starting values are the answer when no job runs: "false" and 0 lines.
    bool result = false;
    int64_t numLines = 0;
    bool transmitting = false;
    QvR7TransmitCounts counts;
    if (complete) {
        // Optional for the producing jobs: a missing key leaves its text empty and is not logged.
        // The transmission demands both again below.
        QvR7Credentials credentials;
        instruction.Get("r7_hex_acct_id", &credentials.accountId);
        instruction.Get("r7_application_key", &credentials.applicationKey);
        if (word.Equals(kR7InstructionVerbose)) {
            result = R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread(
                apiUrl, token, source, destination, &numLines, &credentials);
        } else if (word.Equals(kR7InstructionLastModified)) {
            result = R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread(
                apiUrl, token, source, destination, &numLines, &credentials);
        } else if (word.Equals(kR7InstructionTransmit)) {
            struct Further {
                const char* key;
                const char* missing;
                QvString value;
            } further[] = {
                {"r7_hex_acct_id", "did not contain r7HexAccountId!  instr_file_J=", {}},
                {"bucket_name", "did not contain bucket_name!  instr_file_K=", {}},
                {"r7_application_key", "did not contain r7ApplicationKey!  instr_file_L=", {}},
                {"upload_url", "did not contain upload_url!  instr_file_M=", {}},
                {"upload_auth_token", "did not contain upload_auth_token!  instr_file_N=", {}},
                {"local_src_folder_name",
                 "did not contain local_src_folder_name!  instr_file_O=",
                 {}},
                {"r7_dst_folder_name", "did not contain r7_dst_folder_name!  instr_file_P=", {}},
            };
            bool all = true;
            for (Further& f : further) {
                if (!instruction.Get(f.key, &f.value)) {
                    instruction.LogWithContents(
                        (std::string(kFollowHead) + " read instr file but " + f.missing).c_str());
                    all = false;
                }
            }
            // Set before the keys are judged, so a transmission that lacks one still answers with
            // its three counts, all 0.
            transmitting = true;
            if (all) {
                QvString error;
                // The array follows the order of the log messages and not that of the parameters,
                // hence the mixed indices; check both when adding a key.
                result = R7_Transmit_FastFlat_ListOfFilesToR7(
                    further[0].value, further[2].value, apiUrl, &token, &further[4].value,
                    &further[3].value, flagOptions, further[5].value, further[1].value, bucketId,
                    further[6].value, &counts.filesToUpload, &counts.filesUploaded,
                    &counts.bytesUploaded, &error, source);
                // The share is deleted whether or not the transmission succeeded, and kept when it
                // never began for lack of a key. A failed deletion does not change the result.
                QvBestEffort(QvFile::DeleteFile(&source), "clean-up of an uploaded copy");
            }
        } else {
            instruction.LogWithContents(
                "ERROR: R7_ThreadFollowInstruction unknown instruction inside json!  "
                "instr_file_J=");
        }
    }

    *resultText = R7_ComposeResultText(result, numLines, transmitting ? &counts : nullptr);
    const QvFile::ReplaceResult written = QvFile::ReplacePrivateFileThroughTemporary(
        &resultsFile, resultText, 1, kMoveAttempts, kPauseMillis);
    // Both failures return false, although *resultText is filled by then; they are told apart only
    // for the log.
    if (written == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf("%s could not write out tmp_results filename=%s.tmp", kFollowHead,
                    resultsFile.GetCStr());
        return false;
    }
    if (written == QvFile::ReplaceResult::kMoveFailed) {
        QvLogPrintf("%s tried 10 times, failed to atomic_rename tmp_results=%s.tmp", kFollowHead,
                    resultsFile.GetCStr());
        return false;
    }
    QvLogPrintf("R7_ThreadFollowInstruction processid=%u - very successful, exiting now",
                QvGetCurrentProcessId());
    return true;
}
