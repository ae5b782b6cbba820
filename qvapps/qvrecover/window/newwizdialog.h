// The restore client's wizard: CNewWizPage, the base of every page (a child
// dialog with a fixed set of page hooks), CNewWizDialog, a dialog that keeps
// an ordered list of pages and moves between them, and CMasterDlg, the
// frame (dialog 134) that owns the button row, keeps its texts in the
// current language, follows dark mode, answers the second-start protocol
// and asks before it closes while restores are active.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/wizard_rules.h"
#include "controls/wndresizer_rules.h"
#include "host/qvdialog.h"
#include "host/qvwindowidentity.h"

// Control ids of the frame.
inline constexpr int kIdPagePlaceholder = 1016;
inline constexpr int kIdFinish = 12325;
inline constexpr int kIdRestore = 12326;
inline constexpr int kIdBack = 12323;
inline constexpr int kIdNext = 12324;
inline constexpr int kIdHelpLink = 1027;
inline constexpr int kIdHelpIcon = 1162;

class CNewWizDialog;

class CNewWizPage : public QvDialog {
public:
    explicit CNewWizPage(int buttonId = 0) : buttonId_(buttonId) {}
    // A page may die before the wizard it was added to: it leaves the
    // wizard's list, so the wizard never reaches a page that is gone.
    ~CNewWizPage() override;
    // Makes the page's window (its template) inside the wizard; false stops
    // the activation.
    virtual bool CreatePage(CNewWizDialog* parent);

    // Page hooks and their base behaviour.
    virtual bool OnPageCreated() { return true; }
    virtual void OnPageDestroy() {}
    virtual void RefreshTexts() {}
    virtual bool OnKillActive() { return true; }
    virtual void OnSetActive();
    virtual bool OnQueryCancel() { return true; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    virtual bool OnWizardFinish() { return true; }
    virtual void OnPageInit() {}
    // The wizard signed out and is about to let go of the session's cached
    // records: whatever the page keeps that points into them goes first.
    virtual void OnSignedOut() {}

    int pageId = 0;
    bool created = false;
    bool active = false;
    // The frame forwards WM_CONTEXTMENU only to pages that set this.
    bool wantsContextMenu = false;
    // WM_LBUTTONDBLCLK and WM_CONTEXTMENU the frame passed on (design point).
    virtual void OnFrameDoubleClick(QPoint /*design*/) {}
    virtual void OnFrameContextMenu(QPoint /*design*/) {}
    int ButtonId() const { return buttonId_; }
    CNewWizDialog* Wizard() const { return parent_; }

protected:
    // The page's own controls; the base makes an empty page.
    virtual QvTemplate PageTemplate() const;
    // Enter on a page means Next of the wizard.
    void OnCommand(int id, int code) override;

    CNewWizDialog* parent_ = nullptr;

private:
    friend class CNewWizDialog;
    int buttonId_;
    CNewWizDialog* owner_ = nullptr;  // the wizard it was added to
};

class CNewWizDialog : public QvDialog {
public:
    CNewWizDialog() = default;
    ~CNewWizDialog() override;

    void AddPage(CNewWizPage* page, int pageId);
    bool ActivatePage(CNewWizPage* page);
    bool SetActivePageById(int pageId);
    CNewWizPage* ActivePage() const;
    CNewWizPage* PageById(int pageId) const;
    const std::vector<CNewWizPage*>& Pages() const { return pages_; }

    void Next();
    void Back();
    void Finish();
    void Cancel();
    // Destroys the page windows (WM_DESTROY of the frame).
    void DestroyPages();

    // The placeholder's rectangle changed since the last call (stored).
    virtual bool GetPageRect(QRect* /*rect*/) { return false; }
    virtual void OnAfterNext() {}

    bool bringToFrontPending = false;

protected:
    void OnCommand(int id, int code) override;
    int PageIndex(CNewWizPage* page) const;

private:
    friend class CNewWizPage;
    void ForgetPage(CNewWizPage* page);

protected:
    std::vector<CNewWizPage*> pages_;  // owned by whoever created them
    std::map<CNewWizPage*, int> buttonIds_;
};

class CMasterDlg : public CNewWizDialog {
public:
    // lAbsent: the command line had no "-l" (the frame then reads the
    // settings file's language when its window is made).
    explicit CMasterDlg(bool lAbsent);
    ~CMasterDlg() override;

    // The message handlers, public so tests can send them.
    bool OnInitDialog() override;
    void UpdateButtons();
    void RefreshFrameTexts();
    void SetWindowTitle();
    void SignOut();
    // Lays the frame out again at its current size, as a size change does.
    void ResizeToCurrent();
    // WM_USER + 1: the language changed.
    void OnLanguageChanged();
    // WM_COPYDATA with dwData 0: a command line a second start forwarded.
    int64_t OnForwardedCommandLine(const std::string& commandLine);
    int64_t OnWindowMessage(const qvhost::QvWindowMessage& message) override;
    // WM_SETTINGCHANGE and WM_THEMECHANGED.
    void OnSettingChange(const char* setting);
    void OnThemeChanged();
    // The close box (WM_SYSCOMMAND SC_CLOSE): true when the frame may close.
    bool QuitPromptAllowsClose();

    bool GetPageRect(QRect* rect) override;
    void OnAfterNext() override;

    int pageAfterSignIn = 0;
    // Windows a forwarded "-quit" closes first (the file-selection page's
    // About box and settings dialog while they are shown).
    QPointer<QvDialog> openAboutBox, openSettingsDialog;
    // What asks whether the user wants to pause active restores; the
    // default shows PromptAboutActiveRestoresDlg.
    std::function<int()> activeRestoresPrompt;
    // The registered message that finds the running wizard.
    uint32_t ProbeMessage() const { return probeMessage_; }
    const std::string& HelpUrl() const { return helpUrl_; }

protected:
    void OnCommand(int id, int code) override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void resizeEvent(QResizeEvent* event) override;
    // Passed on to the active page.
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The desktop's theme changed (the colour-set change of WM_SETTINGCHANGE).
    void changeEvent(QEvent* event) override;
    // The question-mark icon beside the help link (133 dark, 132 light).
    void DrawItem(const QvDrawItem& item) override;

private:
    void Layout();
    // WM_SIZE: the resizer's layout, every page over the placeholder, then
    // UpdateButtons.
    void OnSize();
    QRect ControlQRect(int id) const;

    bool lAbsent_;
    QvWindowIdentity identity_;
    uint32_t probeMessage_;
    ResizerLayout resizer_;
    bool resizerHooked_ = false;
    QRect pageRect_;
    bool pageRectKnown_ = false;
    std::string helpUrl_;
};

// The first rectangles of Back and Next, remembered once per process.
void ResetWizardFirstRectanglesForTesting();
