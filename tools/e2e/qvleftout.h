// What the installed suite leaves out of its backups by its settings, for a
// comparison that must not count those files as lost: the decision the file
// list creator and the engine make for every file (the exclusion rules of
// the built-in and editable rule files, the rules made from the settings
// file's excluded file types and excluded folders, and the size limit of the
// settings file), read from the suite's own files of the process's host root
// (QV_HOST_ROOT).
#pragma once

#include <cstdint>
#include <string>

struct QvExcludeFilenameRule;

class QvSettingsLeftOut {
public:
    QvSettingsLeftOut() = default;
    ~QvSettingsLeftOut();
    QvSettingsLeftOut(const QvSettingsLeftOut&) = delete;
    QvSettingsLeftOut& operator=(const QvSettingsLeftOut&) = delete;

    // Reads the settings file and the rules as the file list creator does (a
    // rule file that is missing is written from its built-in text, as the
    // suite itself does). False, with *error, when the settings file is
    // missing or a rule text cannot be loaded: no decision can be made then.
    bool Load(std::string* error);

    // Whether the settings leave out a file of that many bytes at the Windows
    // path ("E:\Documents\notes.log"). Only after a successful Load; one
    // thread at a time.
    bool LeavesOut(const std::string& windowsPath, int64_t bytes);

private:
    QvExcludeFilenameRule* rules_ = nullptr;
    int ruleCount_ = 0;
    int64_t sizeLimit_ = 0;
};

// The Windows path of a file below a folder the suite backed up as
// windowsFolder ("E:\Documents"): relative is its host path below the folder
// ('/' between names); each name is translated as the host layer shows it to
// the suite.
std::string QvWindowsPathBelow(const std::string& windowsFolder, const std::string& relative);
