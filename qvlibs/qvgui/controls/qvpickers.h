// File and folder pickers (the folder browser of controls/qvfolderbrowser.h,
// GetOpenFileName, GetSaveFileName). Paths are host paths in UTF-8; ""
// means cancelled.
// Answered by the answer script when one is installed ("folder",
// "openfile", "savefile").
#pragma once

#include <string>

class QWidget;

class QvPickers {
public:
    static std::string BrowseForFolder(QWidget* parent, const std::string& title, const std::string& startFolder);
    // filter: Qt's form, "Text files (*.txt);;All files (*)".
    static std::string OpenFileName(QWidget* parent, const std::string& title, const std::string& startFolder,
                                    const std::string& filter);
    static std::string SaveFileName(QWidget* parent, const std::string& title, const std::string& startPath,
                                    const std::string& filter);
};
