// The file list creator's walk beside `find <tree> -printf '%s %T@ %p\n'` on
// the same generated tree in the same run: 1,000,000 files in 100,000
// folders (QV_BENCH_WALK_FOLDERS folders of 10 files to change), made at run
// time in a sandbox host root and never kept. The scanner runs its whole
// urgent scan pass, the full exclusion rule set applied to every file; find
// writes its lines to a file as the scanner writes its list. The rounds
// alternate between the two, the page cache warm from a first run of each;
// the minimum and the median of the rounds are reported in files per second.
//
//   ./build/release/bench/qvscanwalk_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "entry/qvscannerentry.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"

namespace {

constexpr int kFilesPerFolder = 10;
constexpr int kFoldersPerTopDir = 1000;
constexpr int kRounds = 5;
constexpr char kGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

int Folders() {
    const char* text = std::getenv("QV_BENCH_WALK_FOLDERS");
    return text != nullptr ? std::atoi(text) : 100000;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// E:\Data\t000\f0000\file0.txt ...: top directories of 1,000 folders of 10
// files each.
void MakeTree(const std::string& root, int folders) {
    std::string data = root + "/Data";
    mkdir(data.c_str(), 0755);
    for (int f = 0; f < folders; ++f) {
        char top[32];
        snprintf(top, sizeof top, "/t%03d", f / kFoldersPerTopDir);
        std::string folder = data + top;
        if (f % kFoldersPerTopDir == 0) {
            mkdir(folder.c_str(), 0755);
        }
        char name[32];
        snprintf(name, sizeof name, "/f%04d", f % kFoldersPerTopDir);
        folder += name;
        mkdir(folder.c_str(), 0755);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            std::string file = folder + "/file" + std::to_string(i) + ".txt";
            int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!write(fd, "quorvane", 8);
                close(fd);
            }
        }
    }
}

// A data folder with an installation and settings that select E:.
void MakeInstallation(QvSandbox& sandbox) {
    for (const char* folder : {"qvbackup", "qvscanners", "qvlogs", "qvreports", "qvupdates"}) {
        std::filesystem::create_directories(sandbox.HostPath(std::string(kData) + folder));
    }
    sandbox.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                      std::string("<contents hguid=\"") + kHguid + "\" />\n");
    QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid, kHguid, nullptr);
    sandbox.WriteFile(std::string(kData) + "qvinfo.xml",
                      std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                          kGuid +
                          "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                          "<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n</contents>\n");
}

double RunScanner() {
    std::string program = "qvscanner";
    std::string option = "-urgent_refresh_all";
    char* argv[] = {program.data(), option.data(), nullptr};
    std::string out;
    std::string err;
    QvScannerConsole console = QvScannerConsole::ForStrings(&out, &err);
    auto start = std::chrono::steady_clock::now();
    int code = RunQvScanner(2, argv, &console);
    auto end = std::chrono::steady_clock::now();
    SetLogDirectory(nullptr);
    return code == 0 ? Seconds(end - start) : -1;
}

double RunFind(const std::string& tree, const std::string& output) {
    std::string command = "find '" + tree + "' -printf '%s %T@ %p\\n' > '" + output + "'";
    auto start = std::chrono::steady_clock::now();
    int code = std::system(command.c_str());
    auto end = std::chrono::steady_clock::now();
    return code == 0 ? Seconds(end - start) : -1;
}

int64_t CountFileLines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int64_t files = 0;
    while (std::getline(in, line)) {
        files += line.rfind("f\t", 0) == 0 ? 1 : 0;
    }
    return files;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ScanWalkVersusFind(benchmark::State& state) {
    QvSandbox sandbox;
    qvhost::QvDrive e;
    e.letter = 'E';
    std::string tree = sandbox.AddDrive(e);
    const int folders = Folders();
    const int64_t files = static_cast<int64_t>(folders) * kFilesPerFolder;
    MakeTree(tree, folders);
    QvFile::ForgetCachedFolders();
    MakeInstallation(sandbox);
    std::string findOutput = sandbox.Root() + "/find.txt";
    std::string list = sandbox.HostPath(std::string(kData) + "qvscanners\\" + kGuid +
                                        "_e____filelist.dat");

    // First runs warm the page cache and are not counted.
    if (RunScanner() < 0 || RunFind(tree, findOutput) < 0) {
        state.SkipWithError("a first run failed");
        return;
    }
    if (CountFileLines(list) < files) {
        state.SkipWithError("the list misses files");
        return;
    }
    std::vector<double> scanner;
    std::vector<double> find;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            scanner.push_back(RunScanner());
            find.push_back(RunFind(tree, findOutput));
        }
    }
    double fastestScanner = *std::min_element(scanner.begin(), scanner.end());
    double fastestFind = *std::min_element(find.begin(), find.end());
    state.counters["files"] = static_cast<double>(files);
    state.counters["scanner_files_per_s_best"] = files / fastestScanner;
    state.counters["scanner_files_per_s_median"] = files / Median(scanner);
    state.counters["find_files_per_s_best"] = files / fastestFind;
    state.counters["find_files_per_s_median"] = files / Median(find);
    state.counters["scanner_to_find_median"] = Median(find) / Median(scanner);
}
BENCHMARK(BM_ScanWalkVersusFind)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
