// The REST library's log files: LogWriter (one file), LogWriters (a registry
// of writers by index) and its two process-wide registries, LogUtils (the
// application log at index 0 and one log per restore) and TraceUtils (the call
// traces, utils/traceutils.h).
//
// A log statement asks the registry for the writer of an index and a severity,
// begins a record (the header: date, time, severity, process, thread,
// function, file and line, as the writer's element set for the severity
// says), appends the message and ends the record. WriteLogRecord below does
// all four. A record is one line; the writer's mutex stays held from
// BeginRecord to EndRecord, so records of different threads never mix.
//
// Files are written as Windows writes a text-mode stream: every line feed
// reaches the disk as carriage return and line feed. Every record is flushed
// at its end. Passwords, second-factor codes, tokens and credentials inside a
// record are masked ("xXxXxXx") before it is written (utils/secretmask.h).
//
// Severities: 1 TRACE, 2 DEBUG, 3 INFO (the default level), 4 WARNING,
// 5 ERROR. A record is written when its severity is at least the writer's
// level. Index -1 means "no writer": every lookup gives the null writer,
// whose operations do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace restapipp {

class ConfigLog;

inline constexpr int kSeverityTrace = 1;
inline constexpr int kSeverityDebug = 2;
inline constexpr int kSeverityInfo = 3;
inline constexpr int kSeverityWarning = 4;
inline constexpr int kSeverityError = 5;

// Record elements, one bit each; a writer keeps one set per severity.
inline constexpr int kLogElementDate = 0x01;
inline constexpr int kLogElementTime = 0x02;
inline constexpr int kLogElementSeverity = 0x04;
inline constexpr int kLogElementProcessId = 0x08;
inline constexpr int kLogElementThreadId = 0x10;
inline constexpr int kLogElementFile = 0x20;
inline constexpr int kLogElementFunction = 0x40;
inline constexpr int kLogElementLineNumber = 0x80;
// The default sets: all elements, and INFO's (all but file and line).
inline constexpr int kLogElementsAll = 0xFF;
inline constexpr int kLogElementsInfo = 0x5F;

class LogWriter {
public:
    // A writer of the file name in the folder (joined by
    // FileUtils::CombinePath), or of the file name itself as a whole path
    // when the folder is empty. With openNow the file is opened at once,
    // otherwise at the first record. A null writer (isNull) has no file and
    // does nothing.
    LogWriter(int64_t index, const std::string& fileName, const std::string& folder, int level,
              bool openNow, bool isNull, bool keepNamespace);
    // Flushes and closes the file; a record still open is ended unwritten.
    virtual ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens the file for appending when it is not open (made when missing;
    // a new file gets the application's access rights through
    // FileUtils::SetPermissions when the application set its callback). A
    // failed open leaves the writer closed; the next record tries again.
    void Open();

    // Starts a record at the time (seconds since 1970, 0 for now) when the
    // severity is at least the level: opens the file if needed, takes the
    // writer's mutex until EndRecord and writes the header. sourceFile and
    // functionName may be null (their elements are left out); a function
    // name beginning "restapipp::" loses that prefix unless the writer keeps
    // namespaces; line 0 leaves the line element out.
    LogWriter& BeginRecord(int64_t time, int severity, const char* sourceFile,
                           const char* functionName, int line);
    // Add text to the record begun by this thread; nothing outside a record.
    LogWriter& Append(std::string_view text);
    LogWriter& AppendCStr(const char* text);
    // UTF-16 text, written as UTF-8 (malformed text is written as "?").
    LogWriter& AppendWide(const std::u16string& text);
    // Ends the record: the line end, the write and the flush; releases the
    // mutex. Nothing when no record is open.
    LogWriter& EndRecord();

    // Writes a block of text without a header (banners, call traces), with
    // "\n" added when it does not end in one; the empty text writes nothing.
    // With startBannerFirst the process start banner comes first when this
    // writer has not written it yet. False when the file cannot be opened
    // (the null writer gives true).
    bool WriteRaw(const std::string& text, bool startBannerFirst);

    // With start: the process start banner, once per writer. Without: the
    // exit banner, only when a start banner was written.
    void LogProcessStartOrExit(bool start);

    // The element bits of the severity (kLogElementsInfo when it has none).
    int GetElementsForSeverity(int severity) const;
    // Takes the element sets of severities 1 to 5 from the section; a null
    // section means the configuration manager's log section.
    void ApplyElementsFromConfig(const ConfigLog* section = nullptr);

    // Closes the file and turns the writer into a null writer, after waiting
    // for a record in progress on another thread to end. Used when the
    // registry removes the writer.
    void Retire();

    int64_t GetIndex() const { return index_; }
    const std::string& GetPath() const { return path_; }
    int GetLevel() const { return level_.load(); }
    // Replaces the level in one atomic exchange; returns the old one.
    int ExchangeLevel(int level) { return level_.exchange(level); }
    bool IsNull() const { return null_.load(); }
    bool IsStartBannerWritten() const;
    bool IsOpen() const;

private:
    bool OpenLocked();
    void WriteTextModeLocked(std::string_view text);
    void CloseLocked();
    std::string FormatHeader(int64_t time, int severity, const char* sourceFile,
                             const char* functionName, int line) const;

    const int64_t index_;
    std::string fileName_;
    std::string folder_;
    std::string path_;
    std::atomic<int> level_;
    mutable std::recursive_mutex mutex_;
    bool recordOpen_ = false;  // the record lock: the mutex is held once more until EndRecord
    std::string record_;
    std::unordered_map<int, int> elements_;
    int handle_ = -1;
    std::atomic<bool> null_;
    std::string processElement_;
    bool startBannerWritten_ = false;
    const bool keepNamespace_;
};

class LogWriters {
public:
    LogWriters(int level, std::string applicationName);
    // CloseAll.
    virtual ~LogWriters();
    LogWriters(const LogWriters&) = delete;
    LogWriters& operator=(const LogWriters&) = delete;

    // The one process-wide writer that does nothing (index -1).
    static LogWriter& NullWriter();

    // Adds a writer of the file in the folder (or of the file name as a
    // whole path when the folder is empty) at the next index (the number of
    // slots so far), with the level and the registry's keep-namespace flag.
    // Returns its index, or -1 (nothing added) when the file name is empty.
    int64_t AddLogWriter(const std::string& fileName, const std::string& folder, int level,
                         bool openNow);
    // The writer of the index when the slot holds a live writer whose level
    // lets the severity through; the null writer in every other case. The
    // reference stays valid while the registry lives, also after the writer
    // was removed (it then does nothing).
    LogWriter& GetLogWriter(int64_t index, int severity);
    // Closes the writer (no exit banner) and empties its slot; the indices
    // of the others stay. False when the index is outside the slots.
    bool RemoveLogWriter(int64_t index);
    // Writes the exit banner into every writer that wrote a start banner,
    // closes every writer and empties the slots.
    void CloseAll();

    // The template with "<appname>" replaced by the application name,
    // "<processname>" by the process name of AppInfo and "<year>",
    // "<month>", "<day>", "<hours>" by "%Y", "%m", "%d", "%H" (the caller
    // formats the result with TimeUtils::FormatTime).
    std::string ExpandFileTemplate(const std::string& fileTemplate) const;

    // Calls visit(writer) for every live writer under the registry's lock.
    template <typename Visit>
    void ForEachWriter(Visit visit) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& writer : writers_) {
            if (writer != nullptr) {
                visit(*writer);
            }
        }
    }

    int GetLevel() const { return level_.load(); }
    void SetLevel(int level) { level_.store(level); }
    const std::string& GetApplicationName() const { return applicationName_; }
    bool GetKeepNamespace() const { return keepNamespace_.load(); }
    void SetKeepNamespace(bool keep) { keepNamespace_.store(keep); }
    bool IsInitialised() const { return initialised_.load(); }

protected:
    // Adds a writer (not opened yet) in the client's log folder, named by the
    // template expanded and formatted at the current local time.
    int64_t AddWriterInLogFolder(const std::string& fileTemplate, int level);

    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<LogWriter>> writers_;
    // Removed writers, closed and doing nothing, kept until the registry
    // ends so that a reference another thread looked up stays valid.
    std::vector<std::unique_ptr<LogWriter>> retired_;
    std::atomic<int> level_;
    const std::string applicationName_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> keepNamespace_{false};
};

// What the configuration manager hands the application log before it is
// created (ConfigManager::ApplyLogConfig): level, keep-namespace flag and
// file template. Until then 3, false and "" (the default template).
struct LogDefaults {
    int level = kSeverityInfo;
    bool keepNamespace = false;
    std::string fileTemplate;
};

class LogUtils : public LogWriters {
public:
    // The process-wide registry, created and initialised (Init) on first use.
    // Any thread.
    static LogUtils& GetInstance();

    // Creates the application log writer (index 0, in the log folder of
    // AppPaths, named by the template of the log defaults, file opened at the
    // first record) once; later calls do nothing.
    void Init();

    static std::string GetSeverityName(int severity);       // "TRACE" ... "ERROR", else ""
    static std::string GetSeverityNameLower(int severity);  // "trace" ... "error", else ""
    // 1 to 5 for one of the five names in any case, else 0.
    static int ParseSeverity(const std::string& text);
    // "<appname>_<year><month><day>_<hours>.log", or for a trace file
    // "<appname>_<year><month><day>_<hours>.trace.log".
    static std::string GetDefaultFileTemplate(bool logFile);
    // The start or exit banner, built once per kind (with the time and level
    // of the first call) and kept for the process.
    static std::string GetProcessBanner(bool start, int level);
    // The prefix (when given) followed by the exception's text.
    static std::string ComposeExceptionMessage(const std::exception& error,
                                               const char* prefix = nullptr);

    static void SetLogDefaults(const LogDefaults& defaults);
    static LogDefaults GetLogDefaults();

    // For tests: closes every writer, forgets the application log and the
    // log defaults, so the next GetInstance creates it afresh.
    static void ResetForTesting();

private:
    LogUtils();
    // The registry without initialising it.
    static LogUtils& Registry();
    std::atomic<bool> initialising_{false};
};

// One whole record: LogUtils' writer of the index for the severity, a record
// with the site's source file, function (its qualified name, as
// "restapipp::FileUtils::DelFile") and line, the text, the end. Index -1 and a
// severity below the writer's level cost one lookup and write nothing.
void WriteLogRecord(int64_t index, int severity, std::string_view text,
                    std::source_location site = std::source_location::current());

// One ERROR record of an exception a function caught: ", exception: " and
// the exception's text, naming the function (the site) that caught it.
void LogCaughtException(const std::exception& error, int64_t index = 0,
                        std::source_location site = std::source_location::current());

// The qualified name of a function from its compiler signature:
// "static bool restapipp::FileUtils::DelFile(const string&)" gives
// "restapipp::FileUtils::DelFile"; a lambda gives the function it is in.
std::string QualifiedFunctionName(const char* signature);

}  // namespace restapipp
