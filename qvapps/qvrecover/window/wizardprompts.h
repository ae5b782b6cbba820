// The restore client's small dialogs: the About box, the two wait prompts
// (retrieving a file list, cancelling a restore), the question asked when
// the user closes the program while restores are active, the warning that
// another active restore writes to the chosen folder, and the dialog that
// asks for the backup's private encryption key. All take their texts from
// the interface texts and their colours from the colour table.
#pragma once

#include <QFont>
#include <functional>
#include <string>

#include "host/qvdialog.h"

class CButtonST;
class CHyperlink;

// Control ids.
inline constexpr int kIdPromptTitle = 1201;
inline constexpr int kIdPromptMessage = 1202;
inline constexpr int kIdPromptTimer = 10;

// The base of every dialog here: colours on creation and on a theme change.
class RecoverDialog : public QvDialog {
public:
    RecoverDialog();
    ~RecoverDialog() override;
    // WM_THEMECHANGED: the colours of the current scheme.
    virtual void OnThemeChanged();
    // WM_SETTINGCHANGE: a colour-set change re-reads the scheme.
    void OnSettingChange(const char* setting);
    // Sets every text from the interface texts (at creation and on WM_USER + 1).
    virtual void ApplyTexts() {}

protected:
    void OnUser(int n, int64_t w, int64_t l) override;
    void changeEvent(QEvent* event) override;
};

class AboutDlg : public RecoverDialog {
public:
    AboutDlg();
    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnCommand(int id, int code) override;
    CHyperlink* HelpLink() const { return helpLink_; }

private:
    CHyperlink* helpLink_ = nullptr;
    CHyperlink* curlLink_ = nullptr;
};

// The two wait prompts: a thin-bordered pop-up with a title and a message
// that closes itself after its time-out (and then posts the notify message
// to the notify window).
class WaitPromptDlg : public RecoverDialog {
public:
    WaitPromptDlg(int designWidth, const char* titleKey, const char* messageKey, int64_t timeoutMs,
                  QvDialog* owner);
    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnTimer(int id) override;
    void SetNotify(QvDialog* window, int userMessage) {
        notifyWindow_ = window;
        notifyMessage_ = userMessage;
    }

protected:
    std::string titleKey_, messageKey_;
    int64_t timeoutMs_;
    QvDialog* owner_;
    QvDialog* notifyWindow_ = nullptr;
    int notifyMessage_ = 0;  // n of WM_USER + n; 0 none
};

class RetrievingFilesPromptDlg : public WaitPromptDlg {
public:
    explicit RetrievingFilesPromptDlg(QvDialog* owner);
};

class CancelingRestorePromptDlg : public WaitPromptDlg {
public:
    // Keys none: "captionPleaseWait" and "captionRetrievingFileList"; the
    // progress page uses "lblCancelRestore" and "lblCancelRestoreMessage"
    // with no time-out.
    CancelingRestorePromptDlg(QvDialog* owner, const char* titleKey = nullptr, const char* messageKey = nullptr,
                              int64_t timeoutMs = 120000);
    // Enter and Escape do not close it; its owner ends it.
    void OnCommand(int id, int code) override;
};

class PromptAboutActiveRestoresDlg : public RecoverDialog {
public:
    explicit PromptAboutActiveRestoresDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnCommand(int id, int code) override;
    void OnThemeChanged() override;
    // OK pauses every active restore and waits (100 ms steps) until all
    // report paused; tests replace the pause and the count.
    std::function<void()> pauseAll;
    std::function<bool()> allPaused;

private:
    CButtonST* picture_ = nullptr;
};

class PromptAboutDuplicateFolderDlg : public RecoverDialog {
public:
    explicit PromptAboutDuplicateFolderDlg(const std::string& folder, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void ApplyTexts() override;
};

class CEnterPrivateEncryptionKeyDlg : public RecoverDialog {
public:
    explicit CEnterPrivateEncryptionKeyDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void ApplyTexts() override;
    void OnCommand(int id, int code) override;
    std::string key;         // exchanged with the edit
    bool invalidKey = false; // the server refused the previous key
};
