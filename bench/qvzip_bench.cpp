// Zipping a folder of 10,000 small files with QvZip::QvAddFolderToZip beside
// Debian's `zip -r -q` on the same folder, in one run. Both report files per
// second; the folder is made once, in a sandbox host root.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

namespace {

// Two benchmarks archive the same tree, one in process and one through a shell, and each turns its
// iterations into a rate. Whichever runs first builds the tree before its timed loop starts, and
// the other reuses it. Each has its own output archive and removes the previous one inside the
// timed loop.
constexpr int kFiles = 10000;

struct Folder {
    QvSandbox sandbox;
    std::string hostFolder;
    Folder() {
        QvFile::ForgetCachedFolders();
        hostFolder = sandbox.HostPath("C:\\logs");
        for (int i = 0; i < kFiles; ++i) {
            // Five hundred files share a subfolder: file 1234 goes to d2, and the last one, 9999,
            // to d19.
            const std::string sub = hostFolder + "/d" + std::to_string(i / 500);
            std::filesystem::create_directories(sub);
            std::ofstream out(sub + "/f" + std::to_string(i) + ".log");
            for (int line = 0; line < 5 + i % 20; ++line) {
                out << "20260314151617 0000012345 - log line " << line << " of file " << i << "\n";
            }
        }
    }
};

Folder& TheFolder() {
    // Never deleted, so the sandbox lasts through both benchmarks and its destructor does not run
    // at exit.
    static Folder* folder = new Folder;
    return *folder;
}

void QvAddFolderToZip(benchmark::State& state) {
    Folder& folder = TheFolder();
    QvString zipPath("C:\\out.zip");
    QvString folderPath("C:\\logs");
    for (auto _ : state) {
        std::filesystem::remove(folder.sandbox.HostPath("C:\\out.zip"));
        QvBestEffort(QvZip::QvAddFolderToZip(&zipPath, &folderPath, nullptr),
                     "test set-up; the checks after it tell");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

void ZipCommand(benchmark::State& state) {
    Folder& folder = TheFolder();
    const std::string out = folder.sandbox.HostPath("C:\\out-zip.zip");
    const std::string command = "cd '" + folder.hostFolder + "/..' && zip -r -q '" + out + "' logs";
    for (auto _ : state) {
        // zip updates an archive that already exists, so a leftover would change the work measured
        // from the second pass on.
        std::filesystem::remove(out);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

}  // namespace

BENCHMARK(QvAddFolderToZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The command's work happens in child processes, which this process's own CPU time leaves out, so
// the rate needs wall time.
BENCHMARK(ZipCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
