// qvdemoreport: what the demo prints about a backup, read from the suite's
// own files in the host root (QV_HOST_ROOT) and from the local data centre's
// storage.
//
//   qvdemoreport records                    the number of done lines so far
//   qvdemoreport progress FIRST             one status line of a running pass
//   qvdemoreport pass STORAGE FIRST MILLIS  the figures of a finished pass
//                                           (the done lines from FIRST on)
//   qvdemoreport versions                   files with several versions or a
//                                           deletion recorded
//   qvdemoreport check STORAGE              whether every version recorded is
//                                           stored as recorded (exit code 1 and
//                                           the faults when not)
//   qvdemoreport compare ORIGINAL RESTORED [BACKED_UP_AS]
//                                           whether every file of the folder
//                                           ORIGINAL came back whole, with its time,
//                                           in RESTORED: "  comparing: N of M files" lines
//                                           while it runs, then the result (exit
//                                           code 1 and the files that did not
//                                           when not); with BACKED_UP_AS, the
//                                           Windows folder the suite backed
//                                           ORIGINAL up as ("E:\Documents"),
//                                           the files its installed settings
//                                           leave out are named, not compared
//                                           (exit code 2 when the settings
//                                           cannot be read)
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "qvbackupreport.h"
#include "qvleftout.h"
#include "qvtreecompare.h"
#include "text/qvstring.h"

namespace {

// 1234567 as "1,234,567".
std::string Grouped(int64_t value) {
    // The digits are grouped without the sign, so a minus never counts as a digit: -123456 becomes
    // "-123,456", not "-,123,456".
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Runs from right to left because each insert shifts only the text after it, which keeps the
    // positions still to come valid. For 1234567 a comma goes in at 4 ("1234,567"), then at 1
    // ("1,234,567"), and at -2 the loop ends. With three digits or fewer it starts at 0 or below,
    // so nothing is inserted and no comma can lead.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return value < 0 ? "-" + digits : digits;
}

// Converts a container's size for Grouped, which takes a signed number.
std::string Counted(size_t count) {
    return Grouped(static_cast<int64_t>(count));
}

// An attribute of the one element of a file in the data folder ("" when
// missing).
std::string DataAttribute(const char* relative, const char* name) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    // No separator is added here between the data folder and the relative name.
    path.Append(relative);
    QvString value;
    // A failed read and an attribute that is present but empty both give "", so callers cannot
    // tell them apart. Progress leaves the part out or puts a default in its place; Pass turns it
    // into 0.
    if (!QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, &value)) {
        return "";
    }
    return value.GetCStr();
}

// The blanks that take UTF-8 text to a width of columns characters.
int PaddingTo(int columns, const std::string& text) {
    int characters = 0;
    for (const char c : text) {
        // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so only the
        // other bytes are counted. "é" is the two bytes C3 A9 and counts as one character.
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    // Text that already fills the width gets 0 rather than a negative number, which printf's "*"
    // would take as a left-justified width.
    return characters < columns ? columns - characters : 0;
}

// Text that does not start with a number gives 0, which as FIRST means counting from the very
// first done line.
size_t ToIndex(const char* text) {
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

int Records() {
    std::vector<QvDoneRecord> records;
    if (!ReadDoneRecords(&records)) {
        std::fprintf(stderr, "qvdemoreport: cannot read the done files\n");
        return 1;
    }
    // The bare number, without grouping or words, can be passed back as FIRST to progress or pass:
    // if 120 lines exist before a pass, the lines of that pass start at index 120.
    std::printf("%zu\n", records.size());
    return 0;
}

// Builds the line from two sources, the done records for what is recorded and the suite's status
// files for the state, the rest and the current file. Parts that have no value yet are left out,
// and the exit code is 0 in each case.
int Progress(size_t first) {
    std::vector<QvDoneRecord> records;
    ReadDoneRecords(&records);
    // The comparison comes before the subtraction because both sizes are unsigned: 5 records with
    // FIRST 8 would wrap to a huge number instead of giving 0.
    const int64_t sent = records.size() > first ? static_cast<int64_t>(records.size() - first) : 0;
    const std::string state = DataAttribute("overviewstatus.xml", "cur_state");
    const std::string file = DataAttribute("overviewstatus.xml", "current_file");
    const std::string left =
        DataAttribute("qvreports\\qvstat_remainingbackup.xml", "remainingnumfilesforbackup");
    std::string line = "  " + (state.empty() ? std::string("starting") : state) + ": " +
                       Grouped(sent) + " recorded";
    // What is left is known once the engine has counted it.
    if (!left.empty()) {
        line += ", " + Grouped(std::atoll(left.c_str())) + " left";
    }
    // The word "none" in the status file is treated like a missing name, so it is not printed as a
    // file.
    if (!file.empty() && file != "none") {
        line += ", now " + file;
    }
    // No newline is written, so ending or overwriting the line is left to the caller.
    std::printf("%s", line.c_str());
    return 0;
}

// Combines three sources: the done lines from first on and the stored versions, which
// FiguresOfPass turns into figures, and the suite's own totals of what it selected. The time is
// measured by the caller and comes in as milliseconds.
int Pass(const char* storage, size_t first, int64_t millis) {
    std::vector<QvDoneRecord> records;
    std::vector<QvStoredVersion> stored;
    std::string error;
    if (!ReadDoneRecords(&records) || !ReadStoredVersions(storage, &stored, &error)) {
        // The stored versions are read only once the done files have been, so when the done files
        // fail, error is still empty and the fixed text is used.
        std::fprintf(stderr, "qvdemoreport: %s\n", error.empty() ? "cannot read the done files" : error.c_str());
        return 1;
    }
    const QvPassFigures figures = FiguresOfPass(records, first, stored);
    const std::string found =
        DataAttribute("qvreports\\qvstat_totalbackup.xml", "totnumfilesforbackup");
    const std::string foundBytes =
        DataAttribute("qvreports\\qvstat_totalbackup.xml", "totnumbytesforbackup");
    const double seconds = static_cast<double>(millis) / 1000.0;
    // The totals are text from an XML file; atoll makes a missing one 0, so the line is still
    // printed.
    std::printf("  files selected for backup: %s (%s bytes)\n",
                Grouped(std::atoll(found.c_str())).c_str(),
                Grouped(std::atoll(foundBytes.c_str())).c_str());
    std::printf("  files sent:                %s\n", Grouped(figures.filesSent).c_str());
    if (figures.filesDeduplicated > 0) {
        std::printf("  files deduplicated:        %s (their content was stored already)\n",
                    Grouped(figures.filesDeduplicated).c_str());
    }
    if (figures.filesDeleted > 0) {
        std::printf("  deletions recorded:        %s\n", Grouped(figures.filesDeleted).c_str());
    }
    std::printf("  bytes before compression:  %s\n", Grouped(figures.originalBytes).c_str());
    std::printf("  bytes sent (compressed and encrypted): %s", Grouped(figures.uploadedBytes).c_str());
    // Guards the division: a pass with only deletions or no files may have no original bytes. With
    // 1,000 bytes before and 400 sent it prints "40% of the original".
    if (figures.originalBytes > 0) {
        std::printf(" (%.0f%% of the original)",
                    100.0 * static_cast<double>(figures.uploadedBytes) /
                        static_cast<double>(figures.originalBytes));
    }
    std::printf("\n  time taken:                %.1f s", seconds);
    // The speed needs a time above zero as well as bytes. MB here is 1,000,000 bytes, measured
    // before compression: 50,000,000 bytes in 2500 ms print as "2.5 s (20.0 MB/s)".
    if (seconds > 0 && figures.originalBytes > 0) {
        std::printf(" (%.1f MB/s)", static_cast<double>(figures.originalBytes) / 1e6 / seconds);
    }
    std::printf("\n  stored by the data centre: %s of the %s uploads sent, in %s/vault/\n",
                Grouped(figures.versionsStored).c_str(), Grouped(figures.versionsSent).c_str(),
                storage);
    return 0;
}

// Goes through all done lines, not just those of one pass, and gathers them by file name. The map
// keeps the names sorted, so the output does not depend on the order of the lines.
int Versions() {
    std::vector<QvDoneRecord> records;
    if (!ReadDoneRecords(&records)) {
        std::fprintf(stderr, "qvdemoreport: cannot read the done files\n");
        return 1;
    }
    struct History {
        int versions = 0;
        bool deleted = false;
    };
    std::map<std::string, History> files;
    for (const QvDoneRecord& record : records) {
        // Piece lines are skipped before the map is touched, so they neither raise a file's
        // version count nor create an entry for it.
        if (record.chunkType == qvdone::kChunkPiece) {
            continue;
        }
        History& history = files[record.fileName];
        // A minus line marks a deletion and is not a version: two other lines and one minus line
        // for a name give 2 versions and deleted.
        if (record.instruction == qvdone::kMinus) {
            history.deleted = true;
        } else {
            ++history.versions;
        }
    }
    for (const auto& [name, history] : files) {
        // A file with one version and no deletion has no history to show and is left out.
        if (history.versions > 1 || history.deleted) {
            // The blanks are printed as an empty string with a computed width, because "%-48s"
            // would count bytes and misalign names with non-ASCII characters. A name of 45
            // characters gets 3 blanks; one longer than 48 is printed whole.
            std::printf("  %s%*s %d version%s%s\n", name.c_str(), PaddingTo(48, name), "",
                        history.versions,
                        history.versions == 1 ? "" : "s",
                        history.deleted ? ", then a minus line: deleted" : "");
        }
    }
    return 0;
}

int Check(const char* storage) {
    std::vector<QvDoneRecord> records;
    std::vector<QvStoredVersion> stored;
    std::string error;
    if (!ReadDoneRecords(&records) || !ReadStoredVersions(storage, &stored, &error)) {
        std::fprintf(stderr, "qvdemoreport: %s\n", error.empty() ? "cannot read the done files" : error.c_str());
        return 1;
    }
    // The comparison itself is done by FindRecordFaults; an empty list is what counts as success
    // here.
    const std::vector<std::string> faults = FindRecordFaults(records, stored);
    for (const std::string& fault : faults) {
        std::printf("  %s\n", fault.c_str());
    }
    if (!faults.empty()) {
        return 1;
    }
    std::printf("  every version recorded is stored with its SHA-1 and size (%s done lines, %s stored)\n",
                Grouped(static_cast<int64_t>(records.size())).c_str(),
                Grouped(static_cast<int64_t>(stored.size())).c_str());
    return 0;
}

// The paths of a list under a heading, each on a line of its own; at most
// limit of them (0: all).
void PrintPaths(const char* heading, const std::vector<std::string>& paths, size_t limit) {
    // With limit 10 and 25 paths, 10 are printed and then "... and 15 more". The min keeps the
    // loop inside a list shorter than the limit.
    const size_t shown = limit == 0 ? paths.size() : std::min(limit, paths.size());
    for (size_t i = 0; i < shown; ++i) {
        std::printf("    %s%s\n", heading, paths[i].c_str());
    }
    if (shown < paths.size()) {
        std::printf("    ... and %s more\n", Counted(paths.size() - shown).c_str());
    }
}

// Exit code 2 means the comparison could not be made, 1 that it was made and found faults, 0 that
// all compared files came back whole. Callers can rely on that difference.
int Compare(const char* original, const char* restored, const char* backedUpAs) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown = Clock::now();
    const auto progress = [&shown](int64_t compared, int64_t total) {
        // Prints at most one line per 250 ms, however many files are compared, but lets the last
        // call through so that the output ends at "N of N".
        if (compared == total || Clock::now() - shown >= std::chrono::milliseconds(250)) {
            std::printf("  comparing: %s of %s files\n", Grouped(compared).c_str(),
                        Grouped(total).c_str());
            // Output to a pipe or file is normally buffered in blocks; without the flush a reader
            // there would see the progress late, in bursts.
            std::fflush(stdout);
            shown = Clock::now();
        }
    };
    QvTreeComparison result;
    std::string error;
    QvSettingsLeftOut settings;
    QvTreeCompareLeftOut leftOut;
    if (backedUpAs != nullptr) {
        // The settings are loaded before the comparison starts. Going on without them would report
        // files that were left out on purpose as missing.
        if (!settings.Load(&error)) {
            std::fprintf(stderr, "qvdemoreport: cannot tell what the suite leaves out: %s\n",
                         error.c_str());
            return 2;
        }
        // Holds settings by reference, so settings must outlive the comparison. The path is first
        // moved below the Windows folder, so that the rules are asked about the name the file was
        // backed up under, not its name in ORIGINAL. Without BACKED_UP_AS, leftOut stays empty.
        leftOut = [&settings, backedUpAs](const std::string& path, int64_t bytes) {
            return settings.LeavesOut(QvWindowsPathBelow(backedUpAs, path), bytes);
        };
    }
    if (!QvCompareTrees(original, restored, progress, leftOut, &result, &error)) {
        std::fprintf(stderr, "qvdemoreport: %s\n", error.c_str());
        return 2;
    }
    // Only these four lists decide the result. Extra files, links and special files, and files the
    // settings leave out are reported further down but do not change the exit code.
    const size_t faults = result.missing.size() + result.different.size() +
                          result.retimed.size() + result.unreadable.size();
    const std::string compared = Grouped(result.filesCompared);
    if (faults == 0) {
        std::printf("  all %s files restored, identical, with their own modification times (in %s)\n",
                    compared.c_str(), restored);
    } else {
        std::printf("  %s of %s files did not come back whole (in %s):\n", Counted(faults).c_str(),
                    compared.c_str(), restored);
        // Faults are listed without a limit, so that every file behind the count above is named;
        // the lists of files not compared are cut at 10 and 20.
        PrintPaths("missing:    ", result.missing, 0);
        PrintPaths("different:  ", result.different, 0);
        PrintPaths("other time: ", result.retimed, 0);
        PrintPaths("unreadable: ", result.unreadable, 0);
    }
    for (const std::string& path : result.extra) {
        std::printf("  also restored: %s (deleted since; its last version)\n", path.c_str());
    }
    if (!result.notBackedUp.empty()) {
        const size_t links = result.notBackedUp.size();
        std::printf("  not compared: %s link%s or special file%s, "
                    "which the suite does not back up:\n",
                    Counted(links).c_str(), links == 1 ? "" : "s", links == 1 ? "" : "s");
        PrintPaths("", result.notBackedUp, 10);
    }
    if (!result.leftOut.empty()) {
        const size_t left = result.leftOut.size();
        std::printf("  not compared: %s file%s the settings leave out "
                    "(excluded file types, exclusion rules, size limit):\n",
                    Counted(left).c_str(), left == 1 ? "" : "s");
        PrintPaths("", result.leftOut, 20);
    }
    return faults == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qvdemoreport records | progress FIRST | pass STORAGE FIRST MILLIS | "
                 "versions | check STORAGE | compare ORIGINAL RESTORED [BACKED_UP_AS]\n");
    return 2;
}

}  // namespace

// Each command is matched by name and by exact argument count, argc including the program's own
// name. A known command with too few or too many arguments therefore ends in the usage text and
// exit code 2.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "records") == 0) {
        return Records();
    }
    if (argc == 3 && std::strcmp(argv[1], "progress") == 0) {
        return Progress(ToIndex(argv[2]));
    }
    if (argc == 5 && std::strcmp(argv[1], "pass") == 0) {
        return Pass(argv[2], ToIndex(argv[3]), std::atoll(argv[4]));
    }
    if (argc == 2 && std::strcmp(argv[1], "versions") == 0) {
        return Versions();
    }
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        return Check(argv[2]);
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "compare") == 0) {
        return Compare(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    return Usage();
}
