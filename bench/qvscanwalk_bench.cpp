// The file list creator's walk beside `find <tree> -printf '%s %T@ %p\n'` on
// the same generated tree in the same run: 1,000,000 files in 100,000
// folders (QV_BENCH_WALK_FOLDERS folders of 10 files to change), made at run
// time in a sandbox host root and never kept. The scanner runs its whole
// urgent scan pass, the full exclusion rule set applied to every file; find
// writes its lines to a file as the scanner writes its list. The rounds are
// taken in turns, the page cache warm from a first run of each; the median
// and the minimum of five rounds are reported in files (items) per second.
//
//   ./build/release/bench/qvscanwalk_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "entry/qvscannerentry.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"

namespace {

constexpr int kFilesPerFolder = 10;
constexpr int kFoldersPerTopDir = 1000;
constexpr char kGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

int Folders() {
    const char* text = std::getenv("QV_BENCH_WALK_FOLDERS");
    return text != nullptr ? std::atoi(text) : 100000;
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
    QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid, kHguid, nullptr),
                 "bench set-up; the walk after it tells");
    sandbox.WriteFile(
        std::string(kData) + "qvinfo.xml",
        std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuid +
            "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
            "<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n</contents>\n");
}

// The tree and its installation, made once for both benchmarks.
struct Tree {
    std::unique_ptr<QvSandbox> sandbox;
    std::string hostFolder;
    std::string findOutput;
    std::string list;
    int64_t files = 0;
};

Tree& TheTree() {
    static Tree tree = [] {
        Tree made;
        made.sandbox = std::make_unique<QvSandbox>();
        qvhost::QvDrive e;
        e.letter = 'E';
        made.hostFolder = made.sandbox->AddDrive(e);
        const int folders = Folders();
        made.files = static_cast<int64_t>(folders) * kFilesPerFolder;
        MakeTree(made.hostFolder, folders);
        QvFile::ForgetCachedFolders();
        MakeInstallation(*made.sandbox);
        made.findOutput = made.sandbox->Root() + "/find.txt";
        made.list = made.sandbox->HostPath(std::string(kData) + "qvscanners\\" + kGuid +
                                           "_e____filelist.dat");
        return made;
    }();
    return tree;
}

bool RunScanner() {
    std::string program = "qvscanner";
    std::string option = "-urgent_refresh_all";
    char* argv[] = {program.data(), option.data(), nullptr};
    std::string out;
    std::string err;
    QvScannerConsole console = QvScannerConsole::ForStrings(&out, &err);
    int code = RunQvScanner(2, argv, &console);
    SetLogDirectory(nullptr);
    return code == 0;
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

void BM_ScanPass(benchmark::State& state) {
    Tree& tree = TheTree();
    for (auto _ : state) {
        if (!RunScanner()) {
            state.SkipWithError("the scan pass failed");
            return;
        }
    }
    if (CountFileLines(tree.list) < tree.files) {
        state.SkipWithError("the list misses files");
        return;
    }
    state.SetItemsProcessed(state.iterations() * tree.files);
}

void BM_Find(benchmark::State& state) {
    Tree& tree = TheTree();
    std::string command =
        "find '" + tree.hostFolder + "' -printf '%s %T@ %p\\n' > '" + tree.findOutput + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("find failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * tree.files);
}

// A first run of each warms the page cache; then five rounds of each, taken
// in turns, reported in files (items) per second.
BENCHMARK(BM_ScanPass)->Name("Warm page cache: scan pass")->Iterations(1)->UseRealTime();
BENCHMARK(BM_Find)->Name("Warm page cache: find")->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScanPass)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_Find)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
