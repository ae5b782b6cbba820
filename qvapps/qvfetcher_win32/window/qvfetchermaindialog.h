// The restore downloader's main window: sign-in (e-mail address, then the
// password or single sign-on, then a second factor), the choice of a
// prepared restore, a download folder and the number of simultaneous
// downloads, the download with its progress, and the way on to the unzip
// dialog. Painted by qvfetcherpainter.cpp; the sign-in sub-dialogs are in
// qvfetchersubdialogs.h, the unzip dialog and its watch in
// qvfetcherunzipdialog.h.
//
// The sign-in requests and the download block the window's thread; the
// download's progress callback repaints and takes the waiting messages, so
// the window stays usable while it runs.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/qvdialog.h"

// Control ids of the main dialog.
inline constexpr int kIdBeginDownload = 1;
inline constexpr int kIdClose = 2;
inline constexpr int kIdProgressHidden = 1000;
inline constexpr int kIdEmailLabel = 1001;
inline constexpr int kIdPasswordLabel = 1002;
inline constexpr int kIdDownloadToLabel = 1003;
inline constexpr int kIdEmail = 1004;
inline constexpr int kIdPassword = 1005;
inline constexpr int kIdHidden1006 = 1006;
inline constexpr int kIdFolder = 1007;
inline constexpr int kIdChangeLocation = 1008;
inline constexpr int kIdHidden1010 = 1010;
inline constexpr int kIdHidden1012 = 1012;
inline constexpr int kIdUnzipFile = 1013;
inline constexpr int kIdThreadsLabel = 1014;
inline constexpr int kIdRestoreList = 1015;
inline constexpr int kIdRestoreLabel = 1017;
inline constexpr int kIdSignIn = 1019;
inline constexpr int kIdSignInClose = 1020;
inline constexpr int kIdThreadsList = 1025;

inline constexpr int kMainTimerId = 1;
inline constexpr int kMainTimerMillis = 150;

class FetcherMainDialog : public QvDialog {
public:
    FetcherMainDialog();
    ~FetcherMainDialog() override;

    // The message handlers, public so tests can send them.
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void OnPaint(QvDc& dc) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnMouseMove(QPoint design, Qt::KeyboardModifiers modifiers) override;

    // Sets every text from the interface texts of the current language.
    void LayoutMainDialog();
    // The download's progress callback (see qvhttp.h).
    bool OnDownloadProgress(int64_t elapsedMillis, int64_t bytesDone, int64_t totalBytes,
                            int64_t kbitsPerSecond, const char* archiveName);
    // The sign-in's e-mail step: true when the event was accepted.
    bool SignInStateEvent(const std::string& name);
    // Asks for the second-factor code (dialog 131): false when cancelled.
    bool EnterTwoFactor(std::string* code);
    // The downloader's message box: caption and text keys, one value.
    void ShowLocalizedMessageBox(const char* captionKey, const char* textKey, const char* value);
    // Whether a download is waiting to be tried again.
    bool RetryPending() const { return retryPending_; }
    // The restore screen after a sign-in whose list request succeeded.
    void OpenRestoreScreen();
    // The keys of the painted language button (its keyboard stop): Space,
    // Enter or Down open the list; in the open list Up and Down move the
    // highlight, Space or Enter choose the highlighted language and Escape
    // closes it. False for other keys.
    bool LanguageKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Buttons(int id);
    bool ClassifyAccount(const std::string& email, const std::string& hexEmail);
    void SignInWithPassword(const std::string& email, const std::string& hexEmail,
                            const std::string& hexPassword);
    void SignInOutcome(int outcome);
    void Download(const std::string& hexEmail, const std::string& hexFolder);
    bool WaitBeforeRetry(int64_t millis);
    void ChangeLocation();
    void ShowFileInFolder();
    void Place(int id, int x, int y, int width, int height);
    void ShowControls(std::initializer_list<int> ids, bool shown);
    void ClickLanguageMenu(QPoint design);
    void Close();

    bool closing_ = false;
    bool retryPending_ = false;
    bool cancelRetry_ = false;
    // The controls hidden while the painted language list is open, because
    // they stand where it is painted (shown again when it closes).
    std::vector<QPointer<QWidget>> underLanguageList_;
};

class QvString;
// Tests: the archive download in place of the data centre's (its result;
// the finished archive's path in *finalPath). Null: the real download.
using FetcherDownloadCall = std::function<int(QvString* finalPath)>;
void SetFetcherDownloadForTesting(FetcherDownloadCall call);

// The window program's main dialog: shows it and runs it until it ends
// (the runner of QvSetFetcherMainDialogRunner).
bool RunFetcherMainDialog(int* exitCode);
