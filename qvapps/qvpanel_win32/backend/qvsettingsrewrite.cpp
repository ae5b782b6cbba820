/*
 * Reads the settings file whole, replaces it through a temporary file and builds the XML elements
 * that go into it. A writer gets the text from ReadSettingsText, edits it in memory and hands all
 * of it to WriteSettingsText, whose outcome tells whether the file now holds the new text. Nothing
 * is kept here between calls.
 */
#include "qvsettingsrewrite.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

bool ReadSettingsText(std::string* text) {
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(QvInfoManager::GetQvInfoXmlPath().GetCStr(), &count);
    if (bytes == nullptr) {
        return false;
    }
    // The length comes from count, so a zero byte in the file does not cut the text short. After a
    // failed read the caller's text is unchanged.
    text->assign(bytes, static_cast<size_t>(count));
    free(bytes);
    return true;
}

QvWriteOutcome WriteSettingsText(const char* setter, const std::string& text,
                                 QvSettingsMovePolicy policy) {
    const QvString& path = QvInfoManager::GetQvInfoXmlPath();
    QvString contents;
    contents.Set(text.data(), static_cast<int32_t>(text.size()));
    QvFile::ReplaceDetails details;
    switch (QvFile::ReplaceFileThroughTemporary(&path, &contents, 1, policy.attempts,
                                                kSettingsMoveRetryMillis, nullptr, &details)) {
        case QvFile::ReplaceResult::kReplaced:
            return QvWriteOutcome::kMoved;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf("ERROR: %s, could not writeout tmp qvinfo.xml file: %s", setter,
                        details.temporary.c_str());
            return QvWriteOutcome::kNotWritten;
        case QvFile::ReplaceResult::kMoveFailed:
            break;
    }
    // Callers that allow several tries report a failed move themselves, so logging it here too
    // would give two errors for one failure.
    if (policy.attempts == 1) {
        QvLogPrintf("ERROR: %s, could not atomic swap in qvinfo.xml from file: %s", setter,
                    details.temporary.c_str());
    }
    return QvWriteOutcome::kMoveFailed;
}

void LogThirtyMovesOutcome(const char* setter, QvWriteOutcome outcome) {
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    if (outcome == QvWriteOutcome::kMoved) {
        QvLogPrintf("%s, succesfully updated: %s", setter, path);
    } else if (outcome == QvWriteOutcome::kMoveFailed) {
        QvLogPrintf("ERROR: %s, could not move the new settings into: %s", setter, path);
    }
}

std::string ComposeElement(const char* name,
                           const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string element = std::string("<") + name;
    for (const auto& [attribute, value] : attributes) {
        element += " " + attribute + "=\"" + XmlEscapeStdString(value) + "\"";
    }
    // SaveDoBackupLineToDisk cuts the last two characters off this ending to get an open start
    // tag, so the ending must not change alone.
    return element + " />";
}
