// Test support: sends the log writer's lines into a sandbox log folder for
// the lifetime of the object, and reads them back.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

class QvLogCapture {
public:
    explicit QvLogCapture(QvSandbox& sandbox) : sandbox_(sandbox) {
        QvFile::ForgetCachedFolders();
        QvString data;
        QvFile::GetQvDataDir(&data);
        folder_ = std::string(data.GetCStr()) + "qvlogs\\qvtest";
        std::filesystem::create_directories(sandbox_.HostPath(folder_));
        SetLogDirectory(folder_.c_str());
    }
    ~QvLogCapture() {
        SetLogDirectory(nullptr);
        QvFile::ForgetCachedFolders();
    }
    QvLogCapture(const QvLogCapture&) = delete;
    QvLogCapture& operator=(const QvLogCapture&) = delete;

    // Every line logged so far, with the time and process id in front.
    std::string Text() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox_.HostPath(folder_))) {
            std::ifstream file(entry.path());
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return text;
    }

    // How many lines end with " - " followed by the message.
    int CountLines(const std::string& message) const {
        std::string text = Text();
        int count = 0;
        for (size_t at = text.find(" - " + message + "\n"); at != std::string::npos;
             at = text.find(" - " + message + "\n", at + 1)) {
            ++count;
        }
        return count;
    }

private:
    QvSandbox& sandbox_;
    std::string folder_;
};
