/*
 * Turns each logging call into one finished line and appends it to a file picked by the GMT day of
 * the month. The public loggers build their text and end in AppendLine, which stamps, writes and
 * now and then prunes while holding g_logMutex. Both directory setters go through SetFolder, which
 * fills the folder and the privacy flag that AppendLine reads, so one of them has to run before
 * lines are kept. File names come round again every month, which is why the files of coming days
 * are deleted ahead of time.
 */
#include "log/qvlog.h"
#include "log/qvprivatelog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "text/qvcstring.h"
#include "files/qvfile.h"
#include "text/qvtime.h"
#include "qvfs.h"
#include "qvprocessid.h"

namespace {

constexpr int64_t kPruneIntervalMillis = 600000;

// Guards the folder, the privacy flag and the prune time, and also the static strings inside
// DayFile and AppendLine.
std::mutex g_logMutex;
// The log folder, ending in one backslash; empty while logging is off.
std::string g_logFolder;
// Whether the folder and its day files are their owner's alone.
bool g_logIsPrivate = false;
// Zero lies far more than the interval from a present-day clock, so the first line written by a
// process prunes.
int64_t g_lastPruneMillis = 0;

// The file name for day number day inside folder (which ends in "\").
std::string FileNameForDay(const std::string& folder, int day) {
    std::string base = folder.substr(0, folder.size() - 1);
    std::string name = base + "\\";
    size_t lastBackslash = base.find_last_of('\\');
    if (lastBackslash != std::string::npos) {
        name += base.substr(lastBackslash + 1);
    }
    if (day < 10) {
        name += "0";
    }
    name += std::to_string(day);
    name += ".log";
    return name;
}

void DeleteDayFiles(const std::string& folder, int day) {
    std::string name = FileNameForDay(folder, day);
    if (QvFile::FileExists(name.c_str())) {
        QvBestEffort(QvFile::ForceDeleteFile(name.c_str()), "an old log only takes space");
    }
    // Swaps the four characters ".log" for ".zip", so qvuplink07.log also takes qvuplink07.zip
    // with it.
    std::string zip = name.substr(0, name.size() - 4) + ".zip";
    if (QvFile::FileExists(zip.c_str())) {
        QvBestEffort(QvFile::ForceDeleteFile(zip.c_str()), "an old log only takes space");
    }
}

// As QvFile::AppendBufToSharedFile, for a day file its owner alone may read.
void AppendToPrivateDayFile(const std::string& file, const std::string& line) {
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    // When the open fails the line is dropped without a word, since logging the failure would lead
    // back here.
    if (!fs->Open(QvFile::ToBoundaryForm(file.c_str()), QvOpenMode::kAppendUnshared,
                  QvHostRights::kOwnerOnly, &handle)) {
        return;
    }
    uint64_t written = 0;
    QvBestEffort(fs->Write(handle, line.data(), line.size(), &written),
                 "a log line has nowhere else to go");
    fs->Close(handle);
}

// Inside the mutex: the files of the coming days go before their day comes.
void PruneComingDays(const std::string& folder, int today) {
    // On the 10th this clears days 12 to 16 and leaves tomorrow's file alone. Numbers past 31
    // simply find no file.
    for (int day = today + 2; day <= today + 6; ++day) {
        DeleteDayFiles(folder, day);
    }
    // The month may end within days, so the first days of the next one are cleared too: on the
    // 28th, 30 to 34 and then 0 to 5.
    if (today > 25) {
        for (int day = 0; day <= 5; ++day) {
            DeleteDayFiles(folder, day);
        }
    }
}

// The day's file name, made once per day number and folder.
const std::string& DayFile(int day) {
    // The statics make this callable only under g_logMutex, and the returned reference changes
    // with the next call for another day or folder.
    static std::string file;
    static std::string fileFolder;
    static int fileDay = -1;
    if (day != fileDay || fileFolder != g_logFolder) {
        file = FileNameForDay(g_logFolder, day);
        fileFolder = g_logFolder;
        fileDay = day;
    }
    return file;
}

// The time was taken by the caller before the lock, so lines of threads that waited here may stand
// slightly out of time order.
void AppendLine(int64_t now, uint32_t processId, const char* message, int32_t length) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFolder.empty()) {
        return;
    }
    char stamp[15];
    GmtMillisToDateTimeChars(stamp, now);
    // Characters 6 and 7 of the stamp are the day: '0' and '7' give 0 * 10 + 7 = 7. Anything but
    // digits there falls back to day 1.
    const bool dayIsDigits = stamp[6] >= '0' && stamp[6] <= '9' && stamp[7] >= '0' &&
                             stamp[7] <= '9';
    const int day = dayIsDigits ? (stamp[6] - '0') * 10 + (stamp[7] - '0') : 1;

    // "YYYYMMDDhhmmss 0000004242 - message\n", composed in one buffer kept
    // across lines (under the mutex) and written in one append.
    static std::string line;
    // Sixteen bytes are just enough: a space, up to 11 characters for the lowest negative int, " -
    // " and the terminator. A process id above the int range prints as a negative number.
    char id[16];
    snprintf(id, sizeof id, " %010d - ", static_cast<int>(processId));
    line.assign(stamp, 14);
    line.append(id);
    line.append(message, static_cast<size_t>(length));
    // The length is tested first, so an empty message never looks at the character before its
    // start.
    if (length == 0 || message[length - 1] != '\n') {
        line.push_back('\n');
    }
    if (g_logIsPrivate) {
        AppendToPrivateDayFile(DayFile(day), line);
    } else {
        QvBestEffort(QvFile::AppendBufToSharedFile(DayFile(day).c_str(), line.data(),
                                                   static_cast<int32_t>(line.size())),
                     "a log line has nowhere else to go");
    }

    // Checked in both directions, so a clock set far back does not stop pruning until it catches
    // up.
    if (now - g_lastPruneMillis > kPruneIntervalMillis ||
        g_lastPruneMillis - now > kPruneIntervalMillis) {
        g_lastPruneMillis = now;
        PruneComingDays(g_logFolder, day);
    }
}

// Gives the files of an existing private log folder the owner's rights
// alone; those an older run made readable by others are narrowed.
void NarrowFilesOfFolder(const std::string& folder) {
    const std::string boundary = QvFile::ToBoundaryForm(folder.c_str());
    std::vector<QvHostDirEntry> entries;
    if (!QvFileSystem::Current()->ListDirectory(boundary, &entries)) {
        return;
    }
    for (const QvHostDirEntry& entry : entries) {
        // Subfolders and reparse points are skipped, so rights change only on the files directly
        // inside this folder.
        if (!entry.facts.isDirectory && !entry.facts.isReparsePoint) {
            QvFileSystem::Current()->ApplyOwnerOnlyRights(
                QvFile::ToBoundaryForm((folder + "\\" + entry.name).c_str()));
        }
    }
}

void SetFolder(const char* folder, bool isPrivate) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Cleared before the checks, so an early return leaves logging off rather than still writing
    // to the previous folder.
    g_logFolder.clear();
    g_logIsPrivate = false;
    if (folder == nullptr) {
        return;
    }
    QvString dataFolder;
    QvFile::GetQvDataDir(&dataFolder);
    // Keeps logging from creating the data folder as a side effect. The folder counts as inside
    // when its path contains the data folder's path.
    if (folder[0] != '\0' && !dataFolder.IsEmpty() &&
        QvStristr(folder, dataFolder.GetCStr()) != nullptr &&
        !QvFile::FileExists(dataFolder.GetCStr())) {
        return;
    }
    std::string path = folder;
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    if (isPrivate && QvFile::MakeSurePrivateDirectoryExists(path.c_str())) {
        // Existing files are narrowed before g_logFolder is set, so no line is appended to them in
        // between.
        NarrowFilesOfFolder(path);
    } else {
        QvBestEffort(QvFile::MakeSureDirectoryExists(path.c_str()),
                     "a write into it says when it is missing");
    }
    g_logIsPrivate = isPrivate;
    g_logFolder = path + "\\";
}

}  // namespace

void SetLogDirectory(const char* folder) {
    SetFolder(folder, false);
}

void SetPrivateLogDirectory(const char* folder) {
    SetFolder(folder, true);
}

void QvLog(const QvString* message) {
    int64_t now = GetCurrentGmtMillis();
    uint32_t processId = QvGetCurrentProcessId();
    if (message == nullptr) {
        return;
    }
    AppendLine(now, processId, message->GetCStr(), message->GetLength());
}

void QvLog(const char* message) {
    int64_t now = GetCurrentGmtMillis();
    uint32_t processId = QvGetCurrentProcessId();
    const char* text = message != nullptr ? message : "";
    AppendLine(now, processId, text, static_cast<int32_t>(strlen(text)));
}

void QvLogPrintf(const char* format, ...) {
    QvString message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    QvLog(&message);
}

void QvLogWithLevel(int level, const char* sourceFile, int sourceLine,
                    const char* functionSignature, const char* format, ...) {
    QvString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    QvString name = ReduceFunctionSignatureToName(functionSignature);
    // For level -3 the line reads "a.cpp:12 [Foo()] ERROR:", a tab and the text; an unlisted level
    // leaves the word out.
    const char* levelWord = level == -3   ? "ERROR"
                            : level == -2 ? "WARNING"
                            : level == -1 ? "NOTE"
                                          : nullptr;
    QvString message;
    if (levelWord != nullptr) {
        message.Format("%s:%d [%s] %s:\t%s", sourceFile != nullptr ? sourceFile : "", sourceLine,
                       name.GetCStr(), levelWord, text.GetCStr());
    } else {
        message.Format("%s:%d [%s]:\t%s", sourceFile != nullptr ? sourceFile : "", sourceLine,
                       name.GetCStr(), text.GetCStr());
    }
    QvLog(&message);
}

// The day comes from the caller; the clock is not asked. While logging is off, output keeps its
// old content.
void GetLogFileNameForToday(int day, QvString* output) {
    if (output == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFolder.empty()) {
        return;
    }
    output->Set(FileNameForDay(g_logFolder, day).c_str());
}

QvString ReduceFunctionSignatureToName(const char* functionSignature) {
    std::string name = functionSignature != nullptr ? functionSignature : "";
    // Parameters are cut before the search for the last space, or a space between them would be
    // taken for the one before the name. A null signature ends as "()".
    size_t paren = name.find_last_of('(');
    if (paren != std::string::npos) {
        name.resize(paren);
    }
    size_t space = name.find_last_of(' ');
    if (space != std::string::npos) {
        name.erase(0, space + 1);
    }
    name += "()";
    return QvString(name.c_str());
}
