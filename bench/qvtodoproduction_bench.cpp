// The todo list production over a file list of 5 million lines whose files
// all have ids, with a last-modified index of 5 million entries (half the
// files changed since), beside `wc -l` on the same file list, in rounds taken
// in turns. A production reads the file-id file into its index, applies the
// exclusion rules to every line, writes the todo file of the changed half and
// sorts it. Reported: lines per second and the peak resident memory a run
// adds. QV_BENCH_PRODUCTION_LINES changes the line count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "pass/qvvolbackupstats.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"
#include "todo/qvtodoproduction.h"

namespace {

// Folder prefix of the engine files the fixture writes; it ends in a separator, so names are
// appended to it directly.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr int64_t kListTime = 0x18df4dc5180;
// Ten days earlier in milliseconds, 864,000,000 less than kListTime, so a file last backed up then
// counts as changed since.
constexpr int64_t kOlderTime = kListTime - 86400000LL * 10;

// Unset gives 5,000,000; text that does not start with a number gives 0, because atoll reports no
// error.
int64_t LineCount() {
    const char* text = std::getenv("QV_BENCH_PRODUCTION_LINES");
    return text != nullptr ? std::atoll(text) : 5000000;
}

// The done files' verdict: every file backed up, the odd ones before their
// last change.
class GeneratedDoneFiles : public QvDoneFileIndexSource {
public:
    explicit GeneratedDoneFiles(int64_t count) : count_(count) {}
    int FoldDoneFilesIntoIndexes(QvHashTable* index, QvHashTable*) override {
        char id[17];
        for (int64_t i = 1; i <= count_; ++i) {
            // Sixteen hex digits with leading zeros, the same form as the ids in qvfileids.dat, so
            // that both name the same file: 10 becomes 000000000000000a.
            snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(i));
            // Each value is a heap block of its own, 16 digits and the terminator, handed to the
            // index and not freed here.
            char* time = static_cast<char*>(malloc(17));
            // An even id gets exactly the time its list line carries and so is unchanged; an odd
            // one gets the older time and is due again. Of ids 1 to 4, files 1 and 3 are to be
            // sent.
            snprintf(time, 17, "%016llx",
                     static_cast<unsigned long long>(i % 2 == 0 ? kListTime : kOlderTime));
            index->Insert(id, time);
        }
        return 1;
    }

private:
    int64_t count_;
};

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    std::string listHostPath;
    int64_t lines = 0;
};

Fixture& TheFixture() {
    // The lambda runs once, on the first call, so both benchmarks share one set of files. They
    // call this before their timed loops, which keeps the set-up out of the results.
    static Fixture fixture = [] {
        Fixture made;
        made.sandbox = std::make_unique<QvSandbox>();
        QvSandbox& box = *made.sandbox;
        qvhost::QvDrive drive;
        drive.letter = 'E';
        box.AddDrive(drive);
        box.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                      std::string("<contents hguid=\"") + kHguid + "\" />\n");
        box.WriteFile("E:\\Users\\keep.txt", "x");
        // The volume carries the same kGuid as qvinfo.xml, qvvolumes.xml and the list's file name;
        // change them together.
        QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid, kHguid, nullptr),
                     "bench set-up; the pass after it tells");
        box.WriteFile(std::string(kData) + "qvinfo.xml",
                      std::string("<qvinfo>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                          kGuid +
                          "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                          "<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"qvff\" />\n"
                          "</qvinfo>\n");
        box.WriteFile(std::string(kData) + "qvvolumes.xml",
                      std::string("<contents>\n<qvvolume qvVolumeGuid=\"") + kGuid +
                          "\" mountPointPathHex=\"453a5c\" />\n</contents>\n");
        const std::string list = std::string(kData) + "qvscanners\\" + kGuid + "_e____filelist.dat";
        const std::string ids = std::string(kData) + "qvbackup\\qvfileids.dat";
        // Both files are first created through the sandbox, then filled through plain streams on
        // their host paths.
        box.WriteFile(list, "");
        box.WriteFile(ids, "");
        made.listHostPath = box.HostPath(list);
        made.lines = LineCount();
        std::ofstream listOut(made.listHostPath, std::ios::binary);
        std::ofstream idsOut(box.HostPath(ids), std::ios::binary);
        char path[160];
        char line[256];
        listOut << "# GmtMillisThisListWasStarted: 0000018df4dc5180, GmtDateTime: bench\n";
        for (int64_t i = 1; i <= made.lines; ++i) {
            // Files cycle through 5000 folders: file 5001 lands in f0001 beside file 1.
            snprintf(path, sizeof path, "E:\\Users\\ann\\Documents\\f%04lld\\report-%09lld.docx",
                     static_cast<long long>(i % 5000), static_cast<long long>(i));
            // Sizes stay below 10,000,000 and vary from line to line: file 1 has 7919 bytes, file
            // 2000 has 15838000 % 10000000 = 5838000.
            int length = snprintf(line, sizeof line, "f\t%016llx\t%lld\t%s\n",
                                  static_cast<unsigned long long>(kListTime),
                                  static_cast<long long>(i * 7919 % 10000000), path);
            listOut.write(line, length);
            length = snprintf(line, sizeof line, "%016llx\t%s\n",
                              static_cast<unsigned long long>(i), path);
            idsOut.write(line, length);
        }
        // The highest id handed out above, written in decimal although the id file holds hex.
        box.WriteFile(std::string(kData) + "qvbackup\\qvlastassignedfileid.dat",
                      std::to_string(made.lines));
        // The streams close when the lambda ends, so both files are complete before a benchmark
        // reads them.
        return made;
    }();
    return fixture;
}

void BM_ProduceTodoList(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    GeneratedDoneFiles doneFiles(fixture.lines);
    for (auto _ : state) {
        state.PauseTiming();
        // Created with the clock stopped and just before the run, so that the peak read afterwards
        // covers this run alone.
        const qvbench::RunMemory memory;
        state.ResumeTiming();
        ProduceTodoListOfFilesToBeBackedUp(nullptr, &doneFiles);
        state.PauseTiming();
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        state.counters["Sent"] = static_cast<double>(numFilesSched);
        // Guards against a production that stops early and looks fast: 5,000,000 lines must
        // schedule 2,500,000 files.
        if (numFilesSched != fixture.lines / 2) {
            state.SkipWithError("the production did not send the changed half");
            return;
        }
        // The clock must be running again when the loop takes its next step.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_WcDashL(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    // The quotes keep the shell from splitting or altering the path. The measured time includes
    // starting the shell and wc.
    const std::string command = "wc -l '" + fixture.listHostPath + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("wc failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

BENCHMARK(BM_ProduceTodoList)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_WcDashL)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
