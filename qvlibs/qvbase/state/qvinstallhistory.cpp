// Install history ("qvreports\install_history.txt") and small file helpers.
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvexecutable.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Keeps a text log of installs, one line per install with a four-character kind and a GMT stamp,
// and condenses it to the last silent install that no automatic update explains. Appending and
// summarising share one path helper, which also prepares the reports folder. A separate helper
// copies a file by way of memory.
constexpr int64_t kMaxSmallFileBytes = 1024000000;
constexpr int64_t kNearAutoUpdateMillis = 1200000;

void HistoryPath(QvString* path) {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    // Only the reports folder is made here, and only inside an existing data folder; the path is
    // set either way.
    if (QvFile::IsDirectory(dataDir.GetCStr())) {
        QvString reports(&dataDir);
        reports.Append("qvreports");
        QvBestEffort(QvFile::MakeSureDirectoryExists(reports.GetCStr()),
                     "a write into it says when it is missing");
    }
    path->Set(&dataDir);
    path->Append("qvreports\\install_history.txt");
}

// Skips the four-character kind. A stamp that is not 14 characters long counts as time 0.
int64_t TimeOfLine(const QvString& line) {
    QvString stamp = line.Substring(4, line.GetLength());
    return stamp.GetLength() == 14 ? TimestampToGmtMillis(stamp.GetCStr()) : 0;
}

}  // namespace

bool QvUiUtil::AppendInstallHistoryLine() {
    return AppendInstallHistoryLine(false, true);
}

bool QvUiUtil::AppendInstallHistoryLine(bool silent, bool autoUpdate) {
    QvString path;
    HistoryPath(&path);
    // autoUpdate wins over silent, so the call without arguments writes an "aut_" line.
    QvString line(autoUpdate ? "aut_" : silent ? "sil_" : "gui_");
    QvString now;
    GetGmtDateTimeStr(&now);
    line.Append(&now);
    line.AppendChar('\n');
    return QvFile::AppendQvStringToFile(path.GetCStr(), &line);
}

void QvUiUtil::GetInstallHistorySummary(QvString* summary) {
    if (summary == nullptr) {
        return;
    }
    summary->Set("none");
    QvString path;
    HistoryPath(&path);
    if (!QvFile::FileExists(path.GetCStr())) {
        return;
    }
    QvString text;
    bool read = false;
    // Another process may hold the file for a moment: up to 12 tries with 11 pauses of 200 ms,
    // about 2.2 seconds in all.
    for (int attempt = 0; attempt < 12 && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(path.GetCStr(), &text);
        if (!read && attempt < 11) {
            QvSleep(200);
        }
    }
    if (!read) {
        QvLogPrintf("ERROR: Problems reading existing_fileName=%s", path.GetCStr());
        return;
    }
    if (text.GetLength() <= 1) {
        return;
    }
    QvStringVector lines;
    QvString::SplitIntoStringVector(&text, '\n', &lines);
    QvString candidate("none");
    int64_t lastAutoUpdate = 0;
    for (int i = 0; i < lines.GetCount(); ++i) {
        QvString line(lines.GetAt(i));
        line.Trim();
        if (line.GetLength() <= 2) {
            continue;
        }
        if (line.StartsWithNoCase("sil_")) {
            int64_t diff = TimeOfLine(line) - lastAutoUpdate;
            // A silent install within 20 minutes of the last "aut_" line above it is taken as part
            // of that update. Ten minutes gives 600000 and is skipped; thirty gives 1800000 and
            // becomes the candidate. With no "aut_" line before it, the difference is the full
            // time and passes. Later candidates replace earlier ones.
            if (diff > kNearAutoUpdateMillis || diff < -kNearAutoUpdateMillis) {
                candidate.Set(&line);
            }
        } else if (line.StartsWithNoCase("aut_")) {
            lastAutoUpdate = TimeOfLine(line);
        }
    }
    candidate.Trim();
    if (candidate.GetLength() <= 2 || candidate.Equals("none")) {
        return;
    }
    for (int i = 0; i < candidate.GetLength(); ++i) {
        char c = candidate.GetCharAt(i);
        // Limits the summary to digits, "_" and the letters of "sil"; a stray character, or a
        // capital that the case-blind match let through, becomes "_".
        bool kept = (c >= '0' && c <= '9') || c == '_' || c == 'i' || c == 'l' || c == 's';
        if (!kept) {
            candidate.SetCharAt(i, '_');
        }
    }
    summary->Set(&candidate);
}

void QvUiUtil::GetQvUiTechString(QvString* text) {
    if (text == nullptr) {
        QvLog("WARNING: QvUiUtil::GetQvUiTechString - NULL argument.");
        return;
    }
    text->Set("ui-win32");
}

void QvUiUtil::EmptyStub() {}

bool QvFile::CopySmallFile(const QvString* source, const QvString* destination) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    // The cap also keeps the byte count within the int32_t used below.
    if (QvFile::GetFileSizeInBytes(source) > kMaxSmallFileBytes) {
        return false;
    }
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(source->GetCStr(), &count);
    if (bytes == nullptr) {
        return false;
    }
    bool written =
        WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(destination->GetCStr(), bytes, count);
    free(bytes);
    if (written) {
        // A copied program must stay runnable on the host.
        qvhost::CopyExecutePermission(source->GetCStr(), destination->GetCStr());
    }
    return written;
}
