// The restore log viewer (dialog 146): one text file of a restore, line by
// line in a one-column list: the restore's log (mode 0), its skipped-files
// summary "skipped_files.txt" (mode 1) or details
// "skipped_files_detailed_info.json" (mode 2). A click on the column head
// reverses the order; the context menu switches between the two skipped
// views and opens the folder that holds the file.
#pragma once

#include <string>

#include "wizardprompts.h"

namespace restapipp {
class RestoreProcessor;
}
class QTreeWidget;

inline constexpr int kIdLogTitle = 1013;
inline constexpr int kIdLogDescription = 1015;
inline constexpr int kIdLogList = 1089;
inline constexpr int kCmdOpenContainingFolder = 32796;
inline constexpr int kCmdShowSkippedSummary = 32797;
inline constexpr int kCmdShowSkippedDetails = 32798;

// The two skipped-files files of a restore (its folder joined with the name).
std::string SkippedFilesSummaryPath(const restapipp::RestoreProcessor& restore);
std::string SkippedFilesDetailsPath(const restapipp::RestoreProcessor& restore);

class ViewLogDlg : public RecoverDialog {
public:
    // restore may be null (the list stays empty); mode 0, 1 or 2.
    ViewLogDlg(restapipp::RestoreProcessor* restore, int mode, QWidget* parent = nullptr);
    ~ViewLogDlg() override;

    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnCommand(int id, int code) override;
    void OnThemeChanged() override;
    void ToggleOrder();
    void LoadFile();
    void FitColumn();
    void OpenContainingFolder();
    // The context menu at a design point (menu 143 in mode 0, 144 otherwise).
    void OnContextMenu(QPoint designPoint);

    int Mode() const { return mode_; }
    const std::string& FilePath() const { return path_; }
    bool NewestFirst() const { return newestFirst_; }
    QTreeWidget* List() const { return list_; }
    // The rows as shown, in order.
    std::vector<std::string> Rows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SwitchMode(int mode);
    restapipp::RestoreProcessor* restore_;
    int mode_;
    bool newestFirst_ = false;
    std::string path_;
    QTreeWidget* list_ = nullptr;
};
