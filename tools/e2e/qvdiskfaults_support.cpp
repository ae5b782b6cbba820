/*
 * Plans disk faults for tests, spreads them over child processes in a sweep and checks how runs
 * ended. QvSweepStep turns a trace table into a list of faults with QvSweepFaults, thins it by
 * environment settings and passes it to QvRunSweep. That writes the faults to list files and
 * starts this same program on each of them; QvSweepJobFaults reads such a list back. The
 * children's results return as text lines, which the parent parses and sums into QvSweepTotals.
 * QvDrawTracedFault draws single random faults from the same kind of table. QvFailuresSoFar and
 * QvSweepStep ask gtest for the current test, so call them while one runs.
 */
#include "qvdiskfaults_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "files/qvfile.h"
#include "qvprocess.h"

// Unset and empty variables both give the fallback, and so does a number with anything after it:
// "12" gives 12, "12x" the fallback rather than 12.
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

// Text of up to 3000 characters passes unchanged; longer text keeps its last 3000 behind "...",
// since the end of a run's output usually tells how it ended.
std::string QvTailOf(const std::string& output) {
    return output.size() > 3000 ? "..." + output.substr(output.size() - 3000) : output;
}

// Counts fatal and non-fatal failures of the running test. The count only grows while the test
// runs, so the difference between two calls is the number of failures recorded between them.
int QvFailuresSoFar() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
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
        // With an error code the walk does not throw on a filesystem error: a folder that cannot
        // be opened, or an error on the way, ends the walk of that folder alone, and the next one
        // starts with a fresh error code.
        for (auto entry = fs::recursive_directory_iterator(folder, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const auto endsWith = [&](const std::string& end) {
                return name.size() >= end.size() &&
                       name.compare(name.size() - end.size(), end.size(), end) == 0;
            };
            // The last test catches names with something after the suffix: "a.tmp.17" counts,
            // "a.tmpx" does not. Folders with such names are listed as well as files.
            if (endsWith(".tmp") || endsWith(".qvtmp") || name.find(".tmp.") != std::string::npos) {
                found.push_back(entry->path().string());
            }
        }
    }
    return found;
}

std::vector<QvDoneRecord> QvReadRecordsAfresh() {
    // Has to come before the read, so that the records are not looked up through folders cached
    // earlier in this process.
    QvFile::ForgetCachedFolders();
    std::vector<QvDoneRecord> records;
    EXPECT_TRUE(ReadDoneRecords(&records));
    return records;
}

// Only '+' and '=' records count as versions. The set drops repeats, so two records that agree in
// name, fguid, piece and sha1 make one entry, and two results can be compared whatever the order
// of their records.
std::set<QvRecordKey> QvVersionsOf(const std::vector<QvDoneRecord>& records) {
    std::set<QvRecordKey> versions;
    for (const QvDoneRecord& record : records) {
        if (record.instruction == '+' || record.instruction == '=') {
            versions.insert({record.fileName, record.fguid, record.piece, record.sha1});
        }
    }
    return versions;
}

namespace {

// Splits the kind's comma-separated names: "EIO,ENOSPC" gives two entries. The closing zero ends
// the last name just as a comma does, so the result holds at least one entry, which
// QvDrawTracedFault needs for its modulo.
std::vector<std::string> ErrorsOf(const QvDiskCallKind& kind) {
    std::vector<std::string> errors;
    std::string error;
    for (const char* c = kind.errors;; ++c) {
        if (*c == ',' || *c == '\0') {
            errors.push_back(error);
            error.clear();
            if (*c == '\0')
                break;
        } else {
            error += *c;
        }
    }
    return errors;
}

}  // namespace

// The fault depends only on the generator's state and the table, so the same seed and table give
// the same fault again with the same library. Adding, removing or reordering a draw changes what
// each seed yields.
QvDiskFault QvDrawTracedFault(std::mt19937_64& random, const QvTraceTable& table) {
    QvDiskFault fault;
    fault.kind = "open";
    fault.error = "EIO";
    fault.pathPart = "@(none)";
    if (table.counts.empty())
        return fault;
    const QvTraceCount& count = table.counts[random() % table.counts.size()];
    const QvDiskCallKind* kind = QvFindDiskCallKind(count.kind);
    const std::vector<std::string> errors = ErrorsOf(*kind);
    fault.kind = count.kind;
    fault.error = errors[random() % errors.size()];
    fault.pathPart = "@" + count.role;
    // The call number is drawn evenly on a logarithmic scale, so early calls are hit far more
    // often than late ones. With most = 99 the result is floor(100^u): u = 0 gives call 1, u = 0.5
    // gives call 10, u near 1 gives call 99, so about half the draws fall on calls 1 to 9.
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    const uint64_t most = std::min<uint64_t>(std::max<uint64_t>(count.most, 1), 65535);
    // The clamp catches a power that rounds up to most + 1, a call past the last one counted.
    fault.when = std::clamp<uint64_t>(
        static_cast<uint64_t>(std::floor(std::pow(static_cast<double>(most + 1), u))), 1, most);
    // About one fault in four is lasting.
    fault.lasting = random() % 4 == 0;
    return fault;
}

// A sweep tries one fixed error per kind, which keeps the number of cases down; the random draw
// picks among all errors listed for the kind.
std::string QvSweepError(const std::string& kind) {
    if (kind == "open")
        return "EACCES";
    if (kind == "lock")
        return "ENOLCK";
    return "EIO";
}

// Up to 12 calls are all taken; beyond that, the first three and ten spread ones. 100 calls give
// 1, 2, 3, 10, 20 and so on to 100, which is 13 numbers, the most there can be. With 13 calls the
// spread starts 2, 3, 4, and the set merges the repeats. Zero calls give an empty list.
std::vector<uint64_t> QvSweepCallNumbers(uint64_t most) {
    constexpr uint64_t kEveryCallUpTo = 12;
    constexpr uint64_t kFirstCalls = 3;
    constexpr uint64_t kSpreadCalls = 10;
    std::set<uint64_t> numbers;
    if (most <= kEveryCallUpTo) {
        for (uint64_t when = 1; when <= most; ++when)
            numbers.insert(when);
    } else {
        for (uint64_t when = 1; when <= kFirstCalls; ++when)
            numbers.insert(when);
        // The i-th tenth of the calls, rounded up: the last is the last call.
        for (uint64_t i = 1; i <= kSpreadCalls; ++i)
            numbers.insert((most * i + kSpreadCalls - 1) / kSpreadCalls);
    }
    return {numbers.begin(), numbers.end()};
}

// Each pair of kind and role yields two faults per call number, one not lasting and one lasting: a
// pair with 100 calls gives 13 * 2 = 26. Faults of a pair stay next to each other, and the later
// dealing out in strides relies on that to spread each pair over the lists.
std::vector<QvDiskFault> QvSweepFaults(const QvTraceTable& table) {
    std::vector<QvDiskFault> faults;
    for (const auto& [pair, most] : table.Pairs()) {
        for (const uint64_t when : QvSweepCallNumbers(most)) {
            for (const bool lasting : {false, true}) {
                QvDiskFault fault;
                fault.kind = pair.first;
                fault.error = QvSweepError(pair.first);
                fault.when = when;
                fault.lasting = lasting;
                fault.pathPart = "@" + pair.second;
                faults.push_back(fault);
            }
        }
    }
    return faults;
}

// Reads one fault per line, in the form QvRunSweep writes with Describe(), so Parse() has to
// accept what Describe() produces. An empty path means no list and gives no faults without a
// failure.
std::vector<QvDiskFault> QvFaultsOfList(const std::string& listPath) {
    std::vector<QvDiskFault> faults;
    if (listPath.empty())
        return faults;
    std::ifstream in(listPath);
    EXPECT_TRUE(in.good()) << "QV_DISK_FAULTS_LIST=" << listPath << " cannot be read";
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        QvDiskFault fault;
        EXPECT_TRUE(fault.Parse(line)) << listPath << ": not a fault: " << line;
        faults.push_back(fault);
    }
    return faults;
}

QvSweepTotals QvRunSweep(const std::string& testName, const std::vector<QvDiskFault>& faults,
                         const std::vector<std::string>& environment, const std::string& workFolder,
                         const std::string& prefix) {
    QvSweepTotals totals;
    totals.faults = faults.size();
    // At least one worker and never more than there are faults: by default 5 faults get 3 workers,
    // 2 faults get 2, and an empty sweep still gets 1.
    const uint64_t jobs =
        std::max<uint64_t>(1, std::min<uint64_t>(QvNumberFromEnvironment("QV_DISK_FAULTS_JOBS", 3),
                                                 std::max<size_t>(faults.size(), 1)));
    // A job's sandbox keeps what its cases sent (a large file's versions
    // fill a disk within a few dozen cases): QV_DISK_FAULTS_JOB_CASES=N cuts
    // the sweep into lists of at most N faults, each a job of its own with
    // a new sandbox, at most QV_DISK_FAULTS_JOBS of them side by side.
    const uint64_t most = QvNumberFromEnvironment("QV_DISK_FAULTS_JOB_CASES", 0);
    // The division rounds up: 100 faults at no more than 30 a list make (100 + 29) / 30 = 4 lists
    // of 25. There are never fewer lists than workers.
    const uint64_t listCount =
        most == 0 ? jobs : std::max<uint64_t>(jobs, (faults.size() + most - 1) / most);
    // The faults dealt out in turn: each list meets every kind early and late.
    std::vector<std::string> lists;
    for (uint64_t list = 0; list < listCount; ++list) {
        const std::string path =
            workFolder + "/sweep job " + std::to_string(list + 1) + ".faults";
        std::ofstream out(path);
        // List number k takes faults k, k + listCount, k + 2 * listCount and so on, so every fault
        // lands in exactly one list.
        for (size_t i = list; i < faults.size(); i += listCount)
            out << faults[i].Describe() << "\n";
        // Closing first flushes the buffer, so the check below also sees a write that fails only
        // then, and the child finds a complete file.
        out.close();
        EXPECT_TRUE(out.good()) << "the list of sweep job " << list + 1 << " cannot be written";
        lists.push_back(path);
    }
    // Guards totals and the reporting of results; nextList is atomic and needs no lock.
    std::mutex lock;
    std::atomic<uint64_t> nextList{0};
    std::vector<std::thread> threads;
    // Has to match the summary line a child prints. The groups are cases, runs, runs that met
    // their fault, runs counted for it, and checks; the first is not summed. "4 cases, 9 runs,
    // runs that met their fault: 3 of 5, 40 checks" adds 9, 3, 5 and 40. The prefix is part of the
    // pattern here, while the searches further down take it literally.
    const std::regex summary(
        prefix +
        R"(([0-9]+) cases, ([0-9]+) runs, .*runs that met their fault: ([0-9]+) of ([0-9]+).*, ([0-9]+) checks)");
    // The step's name is needed only to name the kept logs, so that sweeps of different steps can
    // share one folder.
    std::string step;
    for (const std::string& setting : environment) {
        if (setting.rfind("QV_DISK_FAULT_STEP=", 0) == 0)
            step = setting.substr(setting.find('=') + 1);
    }
    const std::string kept = QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP_LOGS");
    if (!kept.empty()) {
        std::error_code error;
        std::filesystem::create_directories(kept, error);
    }
    for (uint64_t worker = 0; worker < jobs; ++worker) {
        // The threads use this function's locals by reference, so they must all be joined before
        // it returns.
        threads.emplace_back([&] {
            // Each fetch hands out a list number once, so no two workers run the same list. A
            // worker that finishes early takes the next one, and stops when the numbers run out.
            for (uint64_t job = nextList++; job < listCount; job = nextList++) {
                // The child inherits the parent's environment, so env first removes these two
                // variables. Its -u options have to stand before the settings, and the settings
                // before the program.
                std::vector<std::string> command = {"/usr/bin/env", "-u", "QV_DISK_FAULTS_SWEEP",
                                                    "-u", "QV_DISK_FAULTS_KEEP"};
                command.insert(command.end(), environment.begin(), environment.end());
                // The program has to stay the last entry but one: its path is filled in afterwards
                // by that position, so another argument after the filter would shift it.
                command.insert(command.end(),
                               {"QV_DISK_FAULTS_KEEP_GOING=1", "QV_DISK_FAULTS_LIST=" + lists[job],
                                "/proc/self/exe", "--gtest_filter=" + testName});
                // The job's own copy of this program: /proc/self/exe of the child is the child.
                command[command.size() - 2] =
                    std::filesystem::read_symlink("/proc/self/exe").string();
                // A job may take a day, given in milliseconds. The lock is not held here, which
                // lets the children run side by side.
                const qvhost::CapturedRun run = qvhost::RunAndCapture(
                    qvhost::JoinWindowsCommandLine(command), true, 24LL * 3600 * 1000);
                std::ofstream(workFolder + "/sweep job " + std::to_string(job + 1) + ".log")
                    << run.output;
                // The sandbox goes with the test: QV_DISK_FAULTS_SWEEP_LOGS
                // keeps each job's whole output (the failures' own lines).
                if (!kept.empty()) {
                    std::ofstream(kept + "/" + step + " job " + std::to_string(job + 1) + ".log")
                        << run.output;
                }
                // Held to the end of this round, so the totals are added up and a job's result is
                // printed by one worker at a time.
                std::lock_guard<std::mutex> guard(lock);
                std::smatch match;
                std::istringstream lines(run.output);
                bool summed = false;
                for (std::string line; std::getline(lines, line);) {
                    if (std::regex_search(line, match, summary)) {
                        totals.runs += std::stoull(match[2]);
                        totals.met += std::stoull(match[3]);
                        totals.faulted += std::stoull(match[4]);
                        totals.checks += std::stoull(match[5]);
                        summed = true;
                    }
                    const size_t failed = line.find(prefix + "case failed: ");
                    // 13 is the length of "case failed: ", and 15 below that of "fault not met: ";
                    // a change to either text needs its number changed too. What remains is the
                    // description of the case.
                    if (failed != std::string::npos)
                        totals.found.push_back(line.substr(failed + prefix.size() + 13));
                    const size_t unmet = line.find(prefix + "fault not met: ");
                    if (unmet != std::string::npos)
                        totals.unmet.push_back(line.substr(unmet + prefix.size() + 15));
                }
                std::cout << prefix << "sweep job " << job + 1 << " of " << listCount
                          << " ended: exit " << run.exitCode
                          << (summed ? "" : ", without its summary line") << std::endl;
                // Both signs are needed: a child can end before it prints its summary, and one
                // that prints it can still exit with failures.
                if (!summed || run.exitCode != 0) {
                    ADD_FAILURE() << "sweep job " << job + 1 << " (" << lists[job] << ") exit "
                                  << run.exitCode << ":\n"
                                  << QvTailOf(run.output);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return totals;
}

// Reads "I/K": "1/4" gives part 1 of 4, while "4/4", "0/0", "3" and "1/4/2" are marked invalid.
// Empty text returns the share with its defaults.
QvSweepShare QvSweepShareOf(const std::string& text) {
    QvSweepShare share;
    if (text.empty())
        return share;
    const size_t slash = text.find('/');
    const auto number = [](const std::string& digits, uint64_t& value) {
        // Nine digits at most keep std::stoull from overflowing and throwing; the digit check also
        // turns away signs and spaces, which it would accept.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoull(digits);
        return true;
    };
    uint64_t part = 0;
    uint64_t of = 0;
    if (slash == std::string::npos || !number(text.substr(0, slash), part) ||
        !number(text.substr(slash + 1), of) || of == 0 || part >= of) {
        share.valid = false;
        return share;
    }
    share.part = part;
    share.of = of;
    return share;
}

// The settings apply in a fixed order: roles, first call, share, then the largest number. The
// share counts places in the list already filtered, so sweeps meant to add up to the whole need
// the same roles and first call, and the largest number limits each share by itself.
QvSweepTotals QvSweepStep(const std::string& stepName, const QvTraceTable& table,
                          const std::string& workFolder, const std::string& prefix) {
    std::vector<QvDiskFault> faults = QvSweepFaults(table);
    std::vector<std::string> roles;
    std::istringstream rolesText(QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP_ROLES"));
    for (std::string part; std::getline(rolesText, part, '|');) {
        // Empty parts are skipped because an empty string is found in every role and would switch
        // the filter off.
        if (!part.empty())
            roles.push_back(part);
    }
    if (!roles.empty()) {
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const QvDiskFault& fault) {
                                        // A fault stays if its role contains at least one of the
                                        // parts, so a part need not be a whole role name.
                                        return std::none_of(roles.begin(), roles.end(),
                                                            [&](const std::string& part) {
                                                                return fault.Role().find(part) !=
                                                                       std::string::npos;
                                                            });
                                    }),
                     faults.end());
    }
    // A sweep of every step runs for many hours: QV_DISK_FAULTS_SWEEP_FROM_CALL=N
    // keeps the faults at call N of their role or later (the late calls),
    // QV_DISK_FAULTS_SWEEP_SHARE=I/K the faults whose place in the list
    // leaves I when divided by K, so K sweeps with I = 0 .. K-1 make the
    // whole sweep, and each of them meets every role early and late.
    const uint64_t fromCall = QvNumberFromEnvironment("QV_DISK_FAULTS_SWEEP_FROM_CALL", 0);
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&](const QvDiskFault& fault) { return fault.when < fromCall; }),
                 faults.end());
    const QvSweepShare share = QvSweepShareOf(QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP_SHARE"));
    EXPECT_TRUE(share.valid) << "QV_DISK_FAULTS_SWEEP_SHARE is I/K with I below K";
    if (share.valid && share.of > 1) {
        std::vector<QvDiskFault> kept;
        // Share 1/3 of 8 faults takes places 1, 4 and 7, counted from 0.
        for (size_t i = share.part; i < faults.size(); i += share.of)
            kept.push_back(faults[i]);
        faults = kept;
    }
    // Zero means no limit. A limit keeps the front of the list, so pairs that come late in the
    // table can drop out altogether.
    const uint64_t most = QvNumberFromEnvironment("QV_DISK_FAULTS_SWEEP_MOST", 0);
    if (most > 0 && faults.size() > most)
        faults.resize(most);
    // Counted after the filters, so the printed number of pairs is what this sweep covers, not
    // what the table holds.
    std::set<std::pair<std::string, std::string>> swept;
    for (const QvDiskFault& fault : faults)
        swept.insert({fault.kind, fault.Role()});
    const size_t pairs = swept.size();
    std::cout << prefix << "sweep of the " << stepName << ": " << pairs << " (kind, role) pairs, "
              << faults.size() << " faults" << std::endl;
    std::cout << table.Describe();
    // The running test's full name becomes the children's filter, so each child runs this same
    // test, with a list of faults given in its environment.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QvSweepTotals totals =
        QvRunSweep(std::string(test->test_suite_name()) + "." + test->name(), faults,
                   {"QV_DISK_FAULT_STEP=" + stepName}, workFolder, prefix);
    totals.pairs = pairs;
    for (const std::string& found : totals.found)
        std::cout << prefix << "sweep found: " << found << std::endl;
    for (const std::string& unmet : totals.unmet)
        std::cout << prefix << "sweep, not met: " << unmet << std::endl;
    std::cout << prefix << "sweep of the " << stepName << ": " << pairs << " pairs, "
              << faults.size() << " faulted cases, " << totals.runs
              << " runs, runs that met their fault: " << totals.met << " of " << totals.faulted
              << ", " << totals.checks << " checks, " << totals.found.size() << " faults found"
              << std::endl;
    EXPECT_TRUE(totals.found.empty())
        << totals.found.size() << " cases failed, "
        << (totals.found.empty() ? std::string() : totals.found.front());
    return totals;
}

// The receiving end of QvRunSweep's hand-over; without the variable it gives no faults.
std::vector<QvDiskFault> QvSweepJobFaults() {
    return QvFaultsOfList(QvTextFromEnvironment("QV_DISK_FAULTS_LIST"));
}

// All checks run even after one has failed, so one bad run shows every sign of what went wrong.
// limitMs only serves the message; the run has already ended or been timed out.
void QvDiskFaultRuns::CheckEnded(const QvDiskFaultRun& run, const std::string& what,
                                 long long limitMs) {
    EXPECT_TRUE(run.started) << what;
    EXPECT_FALSE(run.timedOut) << what << ": still running after " << limitMs / 1000 << " s";
    for (const std::string& line : run.killedBySignal) {
        ADD_FAILURE() << what << ": " << line;
    }
    for (const std::string& report : QvSanitizerReports(sanitizerLog_)) {
        // The logs are read again after each run, and reported_ remembers what was seen, so a
        // report fails the test once and not again for every later run.
        if (reported_.insert(report).second) {
            ADD_FAILURE() << what << ": " << report;
        }
    }
}

// Looks for a failure of the sanitizer's own runtime, in the run's output or in its logs. A log
// file counts only the first time it is seen, so a second call for the same run can answer false.
bool QvDiskFaultRuns::RuntimeGaveUp(const QvDiskFaultRun& run) {
    bool gaveUp = run.output.find("CHECK failed: sanitizer_") != std::string::npos;
    for (const std::string& file : QvSanitizerRuntimeFailures(sanitizerLog_)) {
        // With |= the insert takes place even when gaveUp is already true, so every file is
        // remembered and none is blamed on a later run.
        gaveUp |= runtimeFailures_.insert(file).second;
    }
    return gaveUp;
}
