// Several processes replace one file at once, as two upload engines
// exchanging host information at once do, while another program reads it:
// every read finds one writer's text whole, every replacement lands, and no
// temporary file is left beside the file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

constexpr char kFile[] = "C:\\reports\\qvdc_synchostinfo.xml";
constexpr int kWriters = 2;
constexpr int kReplacementsEach = 40;
constexpr size_t kBodyBytes = 2 * 1024 * 1024;

// A writer's text: one letter of its own, kBodyBytes of it.
std::string Body(char letter) { return std::string(kBodyBytes, letter); }

// Whether the text is one writer's (or the first) text, whole.
bool Whole(const std::string& text) {
    return text.size() == kBodyBytes && (text[0] == '0' || (text[0] >= 'A' && text[0] < 'A' + kWriters)) &&
           text.find_first_not_of(text[0]) == std::string::npos;
}

TEST(QvFileReplaceProcesses, WritersInTwoProcessesNeverCutOrLoseAReplacement) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile(kFile, Body('0')));
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const QvString path(kFile);
            QvString text;
            text.Set(Body(static_cast<char>('A' + w)).c_str(), static_cast<int32_t>(kBodyBytes));
            int lost = 0;
            for (int i = 0; i < kReplacementsEach; ++i) {
                if (QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 20, 100) !=
                    QvFile::ReplaceResult::kReplaced) {
                    ++lost;
                }
            }
            _exit(lost);
        }
        writers.push_back(child);
    }

    // Read as another program does, for as long as a writer runs.
    int reads = 0;
    int cut = 0;
    std::string firstCut;
    size_t running = writers.size();
    std::vector<int> lost(writers.size(), -1);
    while (running > 0) {
        QvString read;
        if (QvFile::ReadFileIntoQvString(kFile, &read)) {
            ++reads;
            const std::string text(read.GetCStr(), static_cast<size_t>(read.GetLength()));
            if (!Whole(text)) {
                if (cut++ == 0) {
                    firstCut = std::to_string(text.size()) + " bytes beginning '" + text.substr(0, 1) + "'";
                }
            }
        }
        for (size_t w = 0; w < writers.size(); ++w) {
            int status = 0;
            if (lost[w] == -1 && waitpid(writers[w], &status, WNOHANG) == writers[w]) {
                lost[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
                --running;
            }
        }
    }

    EXPECT_GT(reads, 0);
    EXPECT_EQ(cut, 0) << "of " << reads << " reads; the first: " << firstCut;
    for (size_t w = 0; w < writers.size(); ++w) {
        EXPECT_EQ(lost[w], 0) << "replacements writer " << w << " lost of " << kReplacementsEach;
    }
    EXPECT_TRUE(Whole(sandbox.ReadFile(kFile)));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.HostPath("C:\\reports"))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"qvdc_synchostinfo.xml"});
}

}  // namespace
