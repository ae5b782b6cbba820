// The "Find Files" dialog (dialog 142): searches the backed-up files of the
// computer the file-selection page shows for a keyword, lists the matches
// with tick boxes, and hands the ticked ones back to the page on OK.
//
// The search runs queued in the REST library; its end arrives as the
// observer's call-completed event (WM_USER + 11). While it runs, OK, Cancel
// and closing are deferred and retried every 250 ms (timer 10), so the
// dialog never ends before the reply it answers into has arrived.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "selectfilespage.h"
#include "wizardprompts.h"

class CPersistentWaitCursor;
class QTreeWidgetItem;
class RetrievingFilesPromptDlg;
class SearchFilesEditBrowseCtrl;
class SelectFilesListCtrl;

inline constexpr int kIdFfList = 1041;
inline constexpr int kIdFfSearch = 1033;
inline constexpr int kIdFfFindLabel = 1043;
inline constexpr int kIdFfGroup = 1045;
inline constexpr int kIdFfSelectAll = 1046;
inline constexpr int kIdFfCount = 1049;
inline constexpr int kIdFfTimer = 10;
inline constexpr int kFfRetryMs = 250;

class SearchFilesDlg : public RecoverDialog {
public:
    // The page gives the computer; the opener sets the keyword and times.
    explicit SearchFilesDlg(SelectFilesToRestoreDlg* page);
    ~SearchFilesDlg() override;

    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void StartSearch();
    void OnCallCompleted(EventBase* event);
    // Shows a copy of the matches (a completed search's table) as the rows.
    void ShowMatches(const restapipp::DataR5SearchFileListTable& matches);
    void CloseWaitingPrompt();
    // The ticked matches that OK collected (the opener takes them).
    std::vector<TickedEntry> TakeTicked() { return std::move(ticked_); }
    void UpdateCount();
    size_t RowCount() const;
    size_t TickedCount() const;
    SelectFilesListCtrl* List() const { return list_; }
    bool Searching() const { return searching_; }
    // Tests: as if a search had been sent and not yet answered.
    void SetSearchingForTesting(bool searching) { searching_ = searching; }

    std::string keyword, beginTime, asOfTime;

protected:
    void OnUser(int n, int64_t w, int64_t l) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void ShowResults();
    void ResizeColumns();
    void CentrePrompt();
    void Ok();
    void Cancel();

    SelectFilesToRestoreDlg* page_;
    std::string hguid_;
    SelectFilesListCtrl* list_ = nullptr;
    SearchFilesEditBrowseCtrl* search_ = nullptr;
    std::unique_ptr<restapipp::ResponseApiUserR5BuildFileTree_SearchFiles> response_;
    std::unique_ptr<restapipp::DataR5SearchFileListTable> results_;
    std::vector<TickedEntry> ticked_;
    bool searching_ = false;
    bool subscribed_ = false;
    int pendingAction_ = IDCANCEL;
    bool checkToggledByClick_ = false;
    bool filling_ = false;
    RetrievingFilesPromptDlg* prompt_ = nullptr;
    std::unique_ptr<CPersistentWaitCursor> waitCursor_;
};
