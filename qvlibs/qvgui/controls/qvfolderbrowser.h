// The folder browser (SHBrowseForFolder): a tree of the suite's drives and
// their folders, named as the suite names them ("System (C:)", "Users",
// "ann"), never by the host folders behind them. QvPickers::BrowseForFolder
// opens it when no answer script is installed.
//
// The drives are those of the drive table (qvdrives.h) whose folder exists;
// a folder's subfolders are listed when it is first expanded (hidden ones,
// whose names begin with a dot, are left out; a folder that cannot be listed
// shows none). Paths in and out are host paths, as the pickers take them.
//
// Used on the interface thread only.
#pragma once

#include <QDialog>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

class QvFolderBrowser : public QDialog {
public:
    // title: the browser's caption. startFolder: a host folder to show
    // selected and opened up to ("" or one under no drive: the first drive).
    QvFolderBrowser(QWidget* parent, const std::string& title, const std::string& startFolder);

    // The host folder of the selected item; "" when none is selected.
    std::string SelectedFolder() const;
    // Selects the item of a host folder, listing its parents on the way;
    // false (selection unchanged) when no drive holds it.
    bool SelectFolder(const std::string& hostFolder);
    QTreeWidget* Tree() const { return tree_; }

private:
    void AddDrives();
    // Lists the item's subfolders under it once.
    void Fill(QTreeWidgetItem* item);
    QTreeWidget* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
};
