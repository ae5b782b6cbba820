// Test support for the done files: a sandbox with an install file (host GUID
// and cluster number), a captured log, the done-file folder, and done lines
// with chosen fields.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace qvdonetest {

inline constexpr char kHostGuid[] = "0123456789abcdef01234567";
inline constexpr char kCluster[] = "042";
inline constexpr char kInstallFile[] = "C:\\Program Files\\Quorvane\\qvinstall.xml";
inline constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
inline constexpr char kDoneFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\";
inline constexpr char kReportsFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\";
inline constexpr char kCvt[] = "c042_v0001234_t0007";

// The fields of one version-5 done line, as the composer takes them.
struct Line {
    std::string hguid = kHostGuid;
    std::string eventTime = "20240229123456";
    std::string storedTime = "20240229123456";
    std::string hints = "---";
    std::string storedId = "00000000000000a1";
    std::string nameId = "00000000000000a1";
    std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
    std::string chunkType = "0";
    std::string chunkSeq = "00000";
    std::string cvt = kCvt;
    std::string pod = "07";
    std::string creation = "0000018de5f00000";
    std::string mod = "0000018de5f0ffff";
    std::string chunkFileId = "-";
    int64_t size = 1234;
    std::string name = "C:\\Users\\ann\\doc.txt";

    // The composed line without its LF; empty when the composer refused it.
    std::string Compose() const {
        QvString h(hguid.c_str()), e(eventTime.c_str()), s(storedTime.c_str());
        QvString sh(sha1.c_str()), seq(chunkSeq.c_str()), c(cvt.c_str());
        QvString cr(creation.c_str()), m(mod.c_str()), n(name.c_str());
        QvString out;
        CreateVer5_plusLineForQvDoneFile(&h, &e, &s, hints.c_str(), storedId.c_str(),
                                         nameId.c_str(), &sh, chunkType.c_str(), &seq, &c,
                                         pod.c_str(), &cr, &m, chunkFileId.c_str(), size, &n,
                                         &out);
        std::string text = out.GetCStr();
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
};

// A chunk line of a large file: chunk type 5 with its chunk file id.
inline Line ChunkLine(const std::string& chunkId, const std::string& nameId, int seq) {
    Line line;
    line.chunkType = "5";
    line.storedId = chunkId;
    line.nameId = nameId;
    line.chunkFileId = "cf" + chunkId;
    char text[6];
    snprintf(text, sizeof(text), "%05x", seq);
    line.chunkSeq = text;
    line.pod = "--";
    return line;
}

// A version-4 line: kind, hints, the id at 8, time at 25, chunk type at 81,
// storage "1230456" at 89, then "." or a dedup reference at 141, the size
// and the name; SHA-1 and times are dashes.
inline std::string V4Line(char kind, const std::string& hints, char chunkType,
                   const std::string& dedupRef = "", const std::string& expiredTime = "") {
    std::string line(141, '-');
    line[0] = '4';
    line[1] = '\t';
    line[2] = kind;
    line[3] = '\t';
    line.replace(4, 3, hints);
    line.replace(8, 16, "00000000000000d4");
    line.replace(25, 14, "20090102030405");
    if (!expiredTime.empty()) {
        line.replace(40, 14, expiredTime);
    }
    line[81] = chunkType;
    line.replace(83, 5, "00002");
    line.replace(89, 7, "1230456");
    line += dedupRef.empty() ? "." : dedupRef;
    line += "\t-\t777\tC:\\old\\file.PDF";
    return line;
}

// A sandbox and its captured log, for the done-file tests that need no data
// centre.
class SandboxBase : public ::testing::Test {
protected:
    std::string Log() const { return log_->Text(); }
    void StartLogCapture() { log_ = std::make_unique<QvLogCapture>(sandbox_); }
    void StopLogCapture() { log_.reset(); }

    QvSandbox sandbox_;
    std::unique_ptr<QvLogCapture> log_;
};

// The done files in a sandbox: an install file (host GUID and cluster
// number), the done-file folder, and helpers to write and read done files.
// Base gives sandbox_ and Log(); the local data centre's test fixture is one.
template <typename Base>
class DoneFilesFixture : public Base {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        // A fixed memory figure: the passes stop filling their tables when
        // the process seems to use more than the computer's memory, which a
        // sanitizer's reserved shadow would make it seem to.
        std::ofstream(this->sandbox_.Root() + "/sysfacts.txt") << "memory.process=104857600\n";
        QvSystem::ForgetProcessWideFactsForTesting();
        ForgetEngineRun();
        WriteInstallFile(kHostGuid, kCluster);
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter"));
    }
    void TearDown() override {
        QvUiUtil::FreeCachedInstallInfo();
        QvFile::ForgetCachedFolders();
        QvSystem::ForgetProcessWideFactsForTesting();
        ForgetEngineRun();
    }

    // Each test is an engine run of its own: nothing sent yet and no step
    // failed, whatever a test before it sent or failed to write.
    static void ForgetEngineRun() {
        global_runFilesSent = 0;
        global_runBytesSent = 0;
        ForgetPassFailureForTesting();
    }

    void WriteInstallFile(const std::string& hguid, const std::string& cluster,
                          const std::string& more = "") {
        QvUiUtil::FreeCachedInstallInfo();
        ASSERT_TRUE(this->sandbox_.WriteFile(kInstallFile, "<contents hguid=\"" + hguid +
                                                               "\" cluster_num=\"" + cluster +
                                                               "\"" + more + " />"));
    }

    static std::string DonePath(const std::string& name) { return kDoneFolder + name; }

    // Writes a done file of the given lines, each ended by LF.
    void WriteDoneFile(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        ASSERT_TRUE(this->sandbox_.WriteFile(DonePath(name), text));
    }
    std::string ReadDoneFile(const std::string& name) {
        return this->sandbox_.ReadFile(DonePath(name));
    }
    bool Exists(const std::string& windowsPath) {
        return QvFile::FileExists(windowsPath.c_str());
    }

    // The file's lines without their LFs.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
            lines.push_back(text.substr(start, at - start));
            start = at + 1;
        }
        return lines;
    }
    // The lines of a done file that are no bloat lines.
    std::vector<std::string> RecordLines(const std::string& name) {
        std::vector<std::string> kept;
        for (const std::string& line : Lines(ReadDoneFile(name))) {
            if (line.compare(0, 5, "#\t+\tb") != 0) {
                kept.push_back(line);
            }
        }
        return kept;
    }
    int BloatLineCount(const std::string& name) {
        int count = 0;
        for (const std::string& line : Lines(ReadDoneFile(name))) {
            count += line.compare(0, 5, "#\t+\tb") == 0 ? 1 : 0;
        }
        return count;
    }

    std::string LogText() const { return this->Log(); }
    bool Logged(const std::string& text) const {
        return LogText().find(text) != std::string::npos;
    }
};

class DoneFilesTest : public DoneFilesFixture<SandboxBase> {
protected:
    void SetUp() override {
        DoneFilesFixture<SandboxBase>::SetUp();
        StartLogCapture();
    }
    void TearDown() override {
        StopLogCapture();
        DoneFilesFixture<SandboxBase>::TearDown();
    }
};

}  // namespace qvdonetest
