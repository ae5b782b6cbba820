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
#include "text/qvstring.h"

namespace {

// 1234567 as "1,234,567".
std::string Grouped(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return value < 0 ? "-" + digits : digits;
}

// An attribute of the one element of a file in the data folder ("" when
// missing).
std::string DataAttribute(const char* relative, const char* name) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(relative);
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, &value)) {
        return "";
    }
    return value.GetCStr();
}

// The blanks that take UTF-8 text to a width of columns characters.
int PaddingTo(int columns, const std::string& text) {
    int characters = 0;
    for (const char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return characters < columns ? columns - characters : 0;
}

size_t ToIndex(const char* text) {
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

int Records() {
    std::vector<QvDoneRecord> records;
    if (!ReadDoneRecords(&records)) {
        std::fprintf(stderr, "qvdemoreport: cannot read the done files\n");
        return 1;
    }
    std::printf("%zu\n", records.size());
    return 0;
}

int Progress(size_t first) {
    std::vector<QvDoneRecord> records;
    ReadDoneRecords(&records);
    const int64_t sent = records.size() > first ? static_cast<int64_t>(records.size() - first) : 0;
    const std::string state = DataAttribute("overviewstatus.xml", "cur_state");
    const std::string file = DataAttribute("overviewstatus.xml", "current_file");
    const std::string left =
        DataAttribute("qvreports\\qvstat_remainingbackup.xml", "remainingnumfilesforbackup");
    std::printf("  %s: %s recorded, %s left%s%s", state.empty() ? "starting" : state.c_str(),
                Grouped(sent).c_str(), left.empty() ? "?" : left.c_str(),
                file.empty() || file == "none" ? "" : ", now ",
                file.empty() || file == "none" ? "" : file.c_str());
    return 0;
}

int Pass(const char* storage, size_t first, int64_t millis) {
    std::vector<QvDoneRecord> records;
    std::vector<QvStoredVersion> stored;
    std::string error;
    if (!ReadDoneRecords(&records) || !ReadStoredVersions(storage, &stored, &error)) {
        std::fprintf(stderr, "qvdemoreport: %s\n", error.empty() ? "cannot read the done files" : error.c_str());
        return 1;
    }
    const QvPassFigures figures = FiguresOfPass(records, first, stored);
    const std::string found =
        DataAttribute("qvreports\\qvstat_totalbackup.xml", "totnumfilesforbackup");
    const std::string foundBytes =
        DataAttribute("qvreports\\qvstat_totalbackup.xml", "totnumbytesforbackup");
    const double seconds = static_cast<double>(millis) / 1000.0;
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
    if (figures.originalBytes > 0) {
        std::printf(" (%.0f%% of the original)",
                    100.0 * static_cast<double>(figures.uploadedBytes) /
                        static_cast<double>(figures.originalBytes));
    }
    std::printf("\n  time taken:                %.1f s", seconds);
    if (seconds > 0 && figures.originalBytes > 0) {
        std::printf(" (%.1f MB/s)", static_cast<double>(figures.originalBytes) / 1e6 / seconds);
    }
    std::printf("\n  stored by the data centre: %s of the %s uploads sent, in %s/vault/\n",
                Grouped(figures.versionsStored).c_str(), Grouped(figures.versionsSent).c_str(),
                storage);
    return 0;
}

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
        if (record.chunkType == qvdone::kChunkPiece) {
            continue;
        }
        History& history = files[record.fileName];
        if (record.instruction == qvdone::kMinus) {
            history.deleted = true;
        } else {
            ++history.versions;
        }
    }
    for (const auto& [name, history] : files) {
        if (history.versions > 1 || history.deleted) {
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

int Usage() {
    std::fprintf(stderr,
                 "usage: qvdemoreport records | progress FIRST | pass STORAGE FIRST MILLIS | "
                 "versions | check STORAGE\n");
    return 2;
}

}  // namespace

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
    return Usage();
}
