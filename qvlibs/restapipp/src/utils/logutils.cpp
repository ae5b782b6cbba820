/*
 * Turns log calls into masked lines appended to files and keeps the writers in an indexed
 * registry. WriteLogRecord finds a writer through LogUtils::GetInstance and GetLogWriter, then
 * chains BeginRecord, Append and EndRecord, which build the line in memory and write it in one
 * piece. From begin to end the thread holds the writer's recursive mutex one extra time, so a
 * begun record needs its EndRecord on the same thread. Removed or closed writers become null
 * writers and stay allocated, so references handed out earlier remain valid. The first GetInstance
 * creates the application log at index 0.
 */
#include "utils/logutils.h"

#include <algorithm>
#include <cctype>

#include "config/configlog.h"
#include "config/configmanager.h"
#include "lib/appinfo.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/secretmask.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr char kElementSeparator[] = " ";
constexpr char kNamespacePrefix[] = "restapipp::";
constexpr int kBannerWidth = 100;

// Guards g_defaults alone. Init and ResetForTesting take it while they hold the registry's mutex,
// so code holding it must not go on to lock the registry.
std::mutex g_defaultsMutex;
LogDefaults g_defaults;

const char* const kSeverityNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};

// The last component of a source path ("a/b/logutils.cpp" gives
// "logutils.cpp").
const char* FileNameOf(const char* path) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    return name;
}

// Only the start banner shows version and level; the exit banner ignores the level, so its callers
// can pass 0.
std::string BuildBanner(bool start, int level) {
    const AppInfo& app = AppInfo::GetInstance();
    const std::string rule(kBannerWidth, '#');
    std::string text = rule + "\n";
    text += "# " + TimeUtils::FormatTime(0, "%Y-%m-%d %H:%M:%S") + " process " + app.processName +
            " [pid:" + std::to_string(app.processId) + "] " + (start ? "started" : "exited") + "\n";
    if (start) {
        text += "# version: " + app.version + "\n";
        text += "# log_level: " + LogUtils::GetSeverityNameLower(level) + "\n";
    }
    text += rule + "\n";
    return text;
}

}  // namespace

// --- LogWriter --------------------------------------------------------------

LogWriter::LogWriter(int64_t index, const std::string& fileName, const std::string& folder,
                     int level, bool openNow, bool isNull, bool keepNamespace)
    : index_(index),
      fileName_(fileName),
      folder_(folder),
      level_(level),
      null_(isNull),
      keepNamespace_(keepNamespace) {
    if (isNull) {
        return;
    }
    path_ = folder.empty() ? fileName : FileUtils::CombinePath(folder, fileName);
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        elements_[severity] = severity == kSeverityInfo ? kLogElementsInfo : kLogElementsAll;
    }
    processElement_ = "pid:" + std::to_string(AppInfo::GetInstance().processId) + kElementSeparator;
    if (openNow) {
        Open();
    }
}

// Locking first waits for a record another thread has open. If one is still open afterwards, this
// thread owns it and holds the mutex twice; the extra hold has to go, since a mutex must not be
// destroyed while locked.
LogWriter::~LogWriter() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CloseLocked();
    if (recordOpen_) {
        recordOpen_ = false;
        mutex_.unlock();
    }
}

void LogWriter::Open() {
    if (null_) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    OpenLocked();
}

bool LogWriter::OpenLocked() {
    if (handle_ >= 0) {
        return true;
    }
    if (null_ || path_.empty()) {
        return false;
    }
    // Asked before the open, because opening creates a missing file and only a new file gets its
    // permissions set.
    const bool existed = FileUtils::Exists(path_);
    int handle = -1;
    if (!QvFileSystem::Current()->Open(path_, QvOpenMode::kAppendUnshared, kClientRights,
                                       &handle)) {
        return false;
    }
    handle_ = handle;
    if (!existed && permissionsCallback != nullptr) {
        FileUtils::SetPermissions(path_);
    }
    return true;
}

void LogWriter::CloseLocked() {
    if (handle_ >= 0) {
        QvFileSystem::Current()->Close(handle_);
        handle_ = -1;
    }
}

void LogWriter::WriteTextModeLocked(std::string_view text) {
    if (handle_ < 0 || text.empty()) {
        return;
    }
    // A Windows text stream: every line feed reaches the disk as "\r\n".
    std::string bytes;
    // A text with up to 16 line feeds fits without growing again: "a\nb\n" goes from 4 bytes to 6.
    bytes.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    uint64_t written = 0;
    QvBestEffort(QvFileSystem::Current()->Write(handle_, bytes.data(), bytes.size(), &written),
                 "a log line has nowhere else to go");
}

// Each element brings its own trailing blank, so absent ones leave no gap and the message can
// follow directly. The order is fixed by the code and not by the bit values: the function (0x40)
// comes before the file (0x20). For kLogElementsInfo (0x5F) the bits 0x20 and 0x80 are clear,
// which leaves date, time, severity, pid, tid and func.
std::string LogWriter::FormatHeader(int64_t time, int severity, const char* sourceFile,
                                    const char* functionName, int line) const {
    const int bits = GetElementsForSeverity(severity);
    std::string header;
    const bool date = (bits & kLogElementDate) != 0;
    const bool clock = (bits & kLogElementTime) != 0;
    if (date || clock) {
        // Date and time come from one call, because with time 0 two calls could fall on either
        // side of midnight.
        const char* pattern =
            date && clock ? "%Y-%m-%d %H:%M:%S" : (date ? "%Y-%m-%d" : "%H:%M:%S");
        header += TimeUtils::FormatTime(time, pattern);
        header += kElementSeparator;
    }
    if ((bits & kLogElementSeverity) != 0) {
        header += LogUtils::GetSeverityName(severity);
        header += kElementSeparator;
    }
    if ((bits & kLogElementProcessId) != 0) {
        header += processElement_;
    }
    if ((bits & kLogElementThreadId) != 0) {
        header += "tid:" + std::to_string(QvGetCurrentThreadId()) + kElementSeparator;
    }
    if ((bits & kLogElementFunction) != 0 && functionName != nullptr) {
        std::string_view name(functionName);
        // sizeof counts the closing NUL, so the prefix is 12 - 1 = 11 characters long. A shorter
        // name simply compares unequal.
        if (!keepNamespace_ && name.substr(0, sizeof kNamespacePrefix - 1) == kNamespacePrefix) {
            name.remove_prefix(sizeof kNamespacePrefix - 1);
        }
        header += "func:";
        header += name;
        header += kElementSeparator;
    }
    if ((bits & kLogElementFile) != 0 && sourceFile != nullptr) {
        header += "file:";
        header += FileNameOf(sourceFile);
        header += kElementSeparator;
    }
    if ((bits & kLogElementLineNumber) != 0 && line != 0) {
        header += "line:" + std::to_string(line) + kElementSeparator;
    }
    return header;
}

// A record below the level returns without locking; with no record open on this thread, the calls
// chained to it then do nothing.
LogWriter& LogWriter::BeginRecord(int64_t time, int severity, const char* sourceFile,
                                  const char* functionName, int line) {
    if (null_ || severity < level_.load()) {
        return *this;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Asked again under the lock, as Retire may have run while this thread waited.
    if (null_) {
        return *this;
    }
    // A failed open does not stop the record: it is built and locked as usual, and its text is
    // dropped at the write.
    OpenLocked();
    // Only the first begin takes the extra hold and clears the text. A begin inside an open record
    // of the same thread adds its header to that record, and the next EndRecord ends both.
    if (!recordOpen_) {
        mutex_.lock();  // the record lock, released by EndRecord
        recordOpen_ = true;
        record_.clear();
    }
    record_ += FormatHeader(time, severity, sourceFile, functionName, line);
    return *this;
}

LogWriter& LogWriter::Append(std::string_view text) {
    if (null_) {
        return *this;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (recordOpen_) {
        record_ += text;
    }
    return *this;
}

LogWriter& LogWriter::AppendCStr(const char* text) {
    return text != nullptr ? Append(text) : *this;
}

LogWriter& LogWriter::AppendWide(const std::u16string& text) {
    if (null_) {
        return *this;
    }
    std::string utf8;
    // One malformed sequence costs the whole text: the single "?" replaces everything passed in,
    // not just the bad part.
    try {
        utf8 = StringUtils::WideToUtf8(text);
    } catch (const std::range_error&) {
        utf8 = "?";
    }
    return Append(utf8);
}

LogWriter& LogWriter::EndRecord() {
    if (null_) {
        return *this;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!recordOpen_) {
        return *this;
    }
    record_ += '\n';
    // Masking sees the finished record, so a value put together by several Append calls is looked
    // at as one text.
    WriteTextModeLocked(MaskSecrets(record_));
    record_.clear();
    recordOpen_ = false;
    // Gives back the hold BeginRecord took with mutex_.lock(); the guard releases its own at the
    // return. Without this line other threads would wait for this writer forever.
    mutex_.unlock();
    return *this;
}

bool LogWriter::WriteRaw(const std::string& text, bool startBannerFirst) {
    if (null_) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (startBannerFirst) {
        LogProcessStartOrExit(true);
    }
    // Comes before the test for empty text, so the result tells even then whether the file could
    // be opened. The test in turn protects back(), which needs at least one character.
    if (!OpenLocked()) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (text.back() == '\n') {
        WriteTextModeLocked(text);
    } else {
        WriteTextModeLocked(text + "\n");
    }
    return true;
}

void LogWriter::LogProcessStartOrExit(bool start) {
    if (null_) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (start) {
        if (startBannerWritten_) {
            return;
        }
        startBannerWritten_ = true;
        WriteRaw(LogUtils::GetProcessBanner(true, LogUtils::GetInstance().GetLevel()), false);
    } else if (startBannerWritten_) {
        WriteRaw(LogUtils::GetProcessBanner(false, 0), false);
    }
}

int LogWriter::GetElementsForSeverity(int severity) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = elements_.find(severity);
    return found != elements_.end() ? found->second : kLogElementsInfo;
}

void LogWriter::ApplyElementsFromConfig(const ConfigLog* section) {
    if (section == nullptr) {
        section = &ConfigManager::GetInstance().log;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        elements_[severity] = section->GetElementsForSeverity(severity);
    }
}

// Waits for another thread's record to end. null_ is set while the mutex is still held, so a
// BeginRecord queued behind it sees the flag in its second check and does not reopen the file.
void LogWriter::Retire() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CloseLocked();
    null_.store(true);
}

bool LogWriter::IsStartBannerWritten() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return startBannerWritten_;
}

bool LogWriter::IsOpen() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handle_ >= 0;
}

// --- LogWriters -------------------------------------------------------------

LogWriters::LogWriters(int level, std::string applicationName)
    : level_(level), applicationName_(std::move(applicationName)) {}

LogWriters::~LogWriters() {
    CloseAll();
}

LogWriter& LogWriters::NullWriter() {
    static LogWriter* const writer =
        new LogWriter(-1, std::string(), std::string(), 0, false, true, false);
    return *writer;
}

int64_t LogWriters::AddLogWriter(const std::string& fileName, const std::string& folder, int level,
                                 bool openNow) {
    if (fileName.empty()) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The slot number is the index, so slots are not erased singly; CloseAll drops them together,
    // and numbering then starts again at 0.
    const auto index = static_cast<int64_t>(writers_.size());
    writers_.push_back(std::make_unique<LogWriter>(index, fileName, folder, level, openNow, false,
                                                   keepNamespace_.load()));
    return index;
}

LogWriter& LogWriters::GetLogWriter(int64_t index, int severity) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The cast folds both range checks into one: -1 becomes 18446744073709551615, which is not
    // below the size.
    const auto slot = static_cast<uint64_t>(index);
    if (slot < writers_.size()) {
        LogWriter* writer = writers_[slot].get();
        if (writer != nullptr && !writer->IsNull() && severity >= writer->GetLevel()) {
            return *writer;
        }
    }
    return NullWriter();
}

bool LogWriters::RemoveLogWriter(int64_t index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto slot = static_cast<uint64_t>(index);
    if (slot >= writers_.size()) {
        return false;
    }
    if (writers_[slot] != nullptr) {
        // The moved-from slot stays behind as null, which keeps the other indices in place.
        // Removing the same index again therefore still returns true.
        writers_[slot]->Retire();
        retired_.push_back(std::move(writers_[slot]));
    }
    return true;
}

void LogWriters::CloseAll() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& writer : writers_) {
        if (writer == nullptr) {
            continue;
        }
        // Has to come before Retire, because a null writer writes no banner.
        writer->LogProcessStartOrExit(false);
        writer->Retire();
        retired_.push_back(std::move(writer));
    }
    writers_.clear();
}

std::string LogWriters::ExpandFileTemplate(const std::string& fileTemplate) const {
    std::string text = StringUtils::ReplaceAll(fileTemplate, "<appname>", applicationName_);
    text = StringUtils::ReplaceAll(text, "<processname>", AppInfo::GetInstance().processName);
    text = StringUtils::ReplaceAll(text, "<year>", "%Y");
    text = StringUtils::ReplaceAll(text, "<month>", "%m");
    text = StringUtils::ReplaceAll(text, "<day>", "%d");
    return StringUtils::ReplaceAll(text, "<hours>", "%H");
}

int64_t LogWriters::AddWriterInLogFolder(const std::string& fileTemplate, int level) {
    // The name is fixed at this moment: a process that runs past the hour goes on with the file it
    // began.
    const std::string fileName = TimeUtils::FormatTime(0, ExpandFileTemplate(fileTemplate).c_str());
    std::string folder;
    try {
        folder = StringUtils::WideToUtf8(AppPaths::Instance().GetLogFolder());
    } catch (const std::range_error&) {
        folder.clear();
    }
    return AddLogWriter(fileName, folder, level, false);
}

// --- LogUtils ---------------------------------------------------------------

LogUtils::LogUtils() : LogWriters(kSeverityInfo, "qvrecover") {}

LogUtils& LogUtils::Registry() {
    // Never destroyed: threads may log until the process ends, and the
    // application's shutdown closes the files (CloseAll).
    static LogUtils* const instance = new LogUtils();
    return *instance;
}

// The check without a lock keeps later calls cheap. Init checks again under the mutex, so two
// threads arriving together create one log.
LogUtils& LogUtils::GetInstance() {
    LogUtils& instance = Registry();
    if (!instance.initialised_.load()) {
        instance.Init();
    }
    return instance;
}

void LogUtils::Init() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A record written while the log folder is found (a folder that cannot
    // be made) comes back here on the same thread: it goes nowhere.
    if (initialised_.load() || initialising_.load()) {
        return;
    }
    initialising_.store(true);
    const LogDefaults defaults = GetLogDefaults();
    level_.store(defaults.level);
    keepNamespace_.store(defaults.keepNamespace);
    AddWriterInLogFolder(
        defaults.fileTemplate.empty() ? GetDefaultFileTemplate(true) : defaults.fileTemplate,
        defaults.level);
    initialising_.store(false);
    // Set last, because GetInstance reads it without the lock and then skips Init. Set earlier, it
    // could let another thread look for writer 0 before it exists and lose its record.
    initialised_.store(true);
}

std::string LogUtils::GetSeverityName(int severity) {
    return severity >= kSeverityTrace && severity <= kSeverityError ? kSeverityNames[severity - 1]
                                                                    : "";
}

std::string LogUtils::GetSeverityNameLower(int severity) {
    return StringUtils::ToLower(GetSeverityName(severity));
}

int LogUtils::ParseSeverity(const std::string& text) {
    const std::string lower = StringUtils::ToLower(text);
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        if (lower == GetSeverityNameLower(severity)) {
            return severity;
        }
    }
    return 0;
}

std::string LogUtils::GetDefaultFileTemplate(bool logFile) {
    return logFile ? "<appname>_<year><month><day>_<hours>.log"
                   : "<appname>_<year><month><day>_<hours>.trace.log";
}

std::string LogUtils::GetProcessBanner(bool start, int level) {
    // Built at the first use of each kind, so every file of a run carries
    // the same banners.
    // Kept for the whole process (never destroyed, so a file closed while
    // the process ends still gets its banner).
    static std::once_flag startOnce;
    static std::once_flag exitOnce;
    static std::string* const startBanner = new std::string();
    static std::string* const exitBanner = new std::string();
    if (start) {
        std::call_once(startOnce, [&] { *startBanner = BuildBanner(true, level); });
        return *startBanner;
    }
    std::call_once(exitOnce, [&] { *exitBanner = BuildBanner(false, level); });
    return *exitBanner;
}

std::string LogUtils::ComposeExceptionMessage(const std::exception& error, const char* prefix) {
    return std::string(prefix != nullptr ? prefix : "") + error.what();
}

void LogUtils::SetLogDefaults(const LogDefaults& defaults) {
    std::lock_guard<std::mutex> lock(g_defaultsMutex);
    g_defaults = defaults;
}

LogDefaults LogUtils::GetLogDefaults() {
    std::lock_guard<std::mutex> lock(g_defaultsMutex);
    return g_defaults;
}

// Goes through Registry, as GetInstance might first create the very log that is to be forgotten.
// CloseAll empties the slots, so the next Init gets index 0 again. Banners already built are kept.
void LogUtils::ResetForTesting() {
    LogUtils& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex_);
    registry.CloseAll();
    SetLogDefaults(LogDefaults());
    registry.level_.store(kSeverityInfo);
    registry.keepNamespace_.store(false);
    registry.initialised_.store(false);
}

// --- records ----------------------------------------------------------------

std::string QualifiedFunctionName(const char* signature) {
    if (signature == nullptr) {
        return std::string();
    }
    const std::string_view text(signature);
    // The parameter list: the first "(" outside template brackets.
    int depth = 0;
    size_t open = std::string_view::npos;
    // Brackets are counted so that a parenthesis in a template argument, as in "F<void(int)>(", is
    // passed over.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) {
        return std::string(text);
    }
    // The name begins after the last blank outside template brackets.
    size_t start = 0;
    depth = 0;
    // The test runs before the decrement, so the unsigned i goes from open - 1 down to 0 without
    // wrapping. Blanks inside brackets do not count: "ns::F<int, char>" stays whole.
    for (size_t i = open; i-- > 0;) {
        const char c = text[i];
        if (c == '>') {
            ++depth;
        } else if (c == '<' && depth > 0) {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    // In "static bool restapipp::FileUtils::DelFile(const string&)" the parenthesis is at 41 and
    // the last blank before it at 11, so the 29 characters from 12 on are returned.
    return std::string(text.substr(start, open - start));
}

void WriteLogRecord(int64_t index, int severity, std::string_view text, std::source_location site) {
    // Checked before GetInstance, so a call with index -1 does not create the application log.
    if (index < 0) {
        return;
    }
    LogWriter& writer = LogUtils::GetInstance().GetLogWriter(index, severity);
    if (writer.IsNull()) {
        return;
    }
    const std::string function = QualifiedFunctionName(site.function_name());
    writer
        .BeginRecord(0, severity, site.file_name(), function.c_str(), static_cast<int>(site.line()))
        .Append(text)
        .EndRecord();
}

// The site is handed on explicitly; left to its default, the record would name this function and
// not the one that caught the exception.
void LogCaughtException(const std::exception& error, int64_t index, std::source_location site) {
    WriteLogRecord(index, kSeverityError, LogUtils::ComposeExceptionMessage(error, ", exception: "),
                   site);
}

}  // namespace restapipp
