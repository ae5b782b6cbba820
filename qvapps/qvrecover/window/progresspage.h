// The wizard's last page (143): every restore the restore registry keeps,
// one panel per restore in a scrolling column (RestoreProgressListCtrl).
// A panel (RestoreProgressSingleRestoreDlg) polls its restore every 250 ms
// and shows its status, progress, speed and details; its buttons pause,
// resume, cancel or clear the restore. The page deletes restores: one that
// was cancelled on a thread of its own under a wait prompt, the completed
// ones all together on the interface thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "newwizdialog.h"

namespace restapipp {
class RestoreProcessor;
}
class CancelingRestorePromptDlg;
class CHyperlink;
class CPersistentWaitCursor;
class RestoreProgressListCtrl;
class RoundCornerStatic;

// Control ids of the page and the panel.
inline constexpr int kIdProgressTitle = 1013;
inline constexpr int kIdProgressSubtitle = 1010;
inline constexpr int kIdProgressList = 1072;
inline constexpr int kIdPanelBadge = 1077;
inline constexpr int kIdPanelStatusDetails = 1078;
inline constexpr int kIdPanelName = 1065;
inline constexpr int kIdPanelPause = 1063;
inline constexpr int kIdPanelPercent = 1075;
inline constexpr int kIdPanelBar = 1074;
inline constexpr int kIdPanelDetails = 1147;
inline constexpr int kIdPanelSkipped = 1088;
inline constexpr int kIdPanelViewLogs = 1145;
inline constexpr int kIdPanelViewSkipped = 1146;
inline constexpr int kIdPanelSeparator = 1205;
inline constexpr int kPanelTimerId = 10;
inline constexpr int kCancelWaitTimerId = 1234;

class RestoreProgressDlg;

class RestoreProgressSingleRestoreDlg : public QvDialog {
public:
    // restore may be null: every handler then does nothing.
    RestoreProgressSingleRestoreDlg(restapipp::RestoreProcessor* restore, RestoreProgressDlg* page, QWidget* parent);
    ~RestoreProgressSingleRestoreDlg() override;

    restapipp::RestoreProcessor* Restore() const { return restore_; }
    // Lets go of the restore before it is deleted: no tick or handler of
    // the panel, which is deleted later, touches it again.
    void Detach();
    // One refresh (the panel mutex held inside); forceLayout lays it out.
    void Refresh(bool forceLayout);
    // Writes every text of the panel again in the current interface
    // language (after a language switch) and lays it out.
    void RefreshTexts();
    void OnTimer(int id) override;
    void OnCommand(int id, int code) override;
    void OnLink(int id);
    void OnThemeChanged();
    void ShowSeparator(bool shown);
    int PanelHeight();
    bool Loaded() const { return loaded_; }
    bool DetailsShown() const { return detailsShown_; }
    // The answer a panel gives to its Cancel or Clear question (tests set it
    // through the answer script like any message box).
    QSize sizeHint() const override;

protected:
    bool OnInitDialog() override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillFixedValues();
    void ApplyBadge(int32_t kind);
    void ApplySkippedWarning(uint64_t count);
    void ApplyFixedTexts();
    int LayOut();
    int PlaceRow(int labelId, int valueId, int y);
    int Place(QWidget* control, int y);
    void CancelOrClear();
    bool Completed() const;

    restapipp::RestoreProcessor* restore_;
    RestoreProgressDlg* page_;
    std::recursive_mutex mutex_;
    RoundCornerStatic* badge_ = nullptr;
    CHyperlink* detailsLink_ = nullptr;
    CHyperlink* logsLink_ = nullptr;
    CHyperlink* skippedLink_ = nullptr;
    int32_t lastPercent_ = -1;
    int32_t badgeKind_ = -1, pauseKind_ = -1, cancelKind_ = -1, remainingMode_ = -1;
    int32_t loadingDots_ = 0;
    int height_ = 0;
    bool loaded_ = false, completed_ = true, statusDetailsShown_ = false, skippedShown_ = false;
    bool detailsShown_ = false, detailsWanted_ = false, layoutDirty_ = true, closing_ = false;
    bool initialised_ = false;
};

class RestoreProgressDlg : public CNewWizPage {
public:
    RestoreProgressDlg();
    ~RestoreProgressDlg() override;

    bool OnPageCreated() override;
    void OnSetActive() override;
    void RefreshTexts() override;
    void OnPageDestroy() override;
    void OnTimer(int id) override;

    // Rebuilds every panel from the restore registry.
    void MakePanels();
    // WM_USER + 4: remove the panel and delete its restore.
    void RemovePanel(RestoreProgressSingleRestoreDlg* panel);
    // WM_USER + 5: clear every completed restore (after asking).
    void ClearCompleted();
    RestoreProgressListCtrl* List() const { return list_; }
    size_t PanelCount() const;
    RestoreProgressSingleRestoreDlg* Panel(size_t index) const;
    bool CancelPromptShown() const { return prompt_ != nullptr; }
    // How long the cancel prompt waits for a deletion that does not end
    // (milliseconds of the 500 ms ticks counted); tests shorten it.
    int64_t cancelWaitLimitMs;
    // What deletes a restore (the registry's DeleteRestore on the map of the
    // state when unset); runs on the cancel thread for a single cancel.
    std::function<void(int32_t state, const std::string& restoreId)> deleteRestore;

protected:
    QvTemplate PageTemplate() const override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The keyboard's first place when the page shows.
    void FocusFirstStop();
    void DropPromptAndCursor();
    void HideFirstSeparator();
    void GoBackWhenEmpty();
    RestoreProgressListCtrl* list_ = nullptr;
    // The panels in list order (the list control owns them).
    std::vector<RestoreProgressSingleRestoreDlg*> panels_;
    std::unique_ptr<CancelingRestorePromptDlg> prompt_;
    std::unique_ptr<CPersistentWaitCursor> wait_;
    int64_t cancelWaitedMs_ = 0;
};

// The process-wide cancel thread: at most one deletes a restore at a time.
// Whether it still runs.
bool RestoreCancelBusy();
