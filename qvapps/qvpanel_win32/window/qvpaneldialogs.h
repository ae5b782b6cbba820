// The control panel's small dialogs: the rename-or-replace drive question
// and the letter chooser, About and Check for Updates, Send Logs, and the
// notification dialog with the location-services notice. Each dialog that
// must not open twice keeps itself in a process-wide pointer while open, so
// the tray-menu commands bring the open one to the front instead.
#pragma once

#include <string>

#include "host/qvdialog.h"
#include "qvpaneldialogs_rules.h"
#include "text/qvstring.h"

class QPlainTextEdit;

// ---- look shared by the dialogs ----------------------------------------------

// The theme's colours and icon 107, as every panel dialog sets them on opening.
void ApplyPanelDialogLook(QvDialog* dialog);
// Paints an owner-drawn button of a panel dialog with the common painter.
void DrawPanelDialogButton(QvDialog* dialog, const QvDrawItem& item);
// Makes the dialog a topmost window and the foreground window.
void BringDialogToFront(QvDialog* dialog);

// ---- rename or replace drive -------------------------------------------------------

inline constexpr int kIdRenameText = 1210, kIdRename = 5, kIdReplace = 4;
inline constexpr int kIdChangeDriveText = 1211, kIdNewLetter = 1209, kIdChangeDriveWait = 1212;

class RenameOrReplaceChoiceDialog : public QvDialog {
public:
    explicit RenameOrReplaceChoiceDialog(QWidget* owner);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};

// The drive pair: the current mount point and the one to fill in.
struct DrivePair {
    const QvString* current = nullptr;
    QvString* replacement = nullptr;
};

class RenameDriveDialog : public QvDialog {
public:
    RenameDriveDialog(QWidget* owner, DrivePair pair);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;

private:
    DrivePair pair_;
};

// 2 cancelled, 4 replace, 5 the letter was changed.
int RenameOrReplaceDriveDialog(QWidget* owner, const QvString* currentMountPoint, QvString* newMountPoint);

class MainPanelDialog;
// Gives both animated status pictures the place of the main window's
// placeholder 1203 (an empty place without a window).
void PlaceStatusAnimations(MainPanelDialog* window);

// ---- About and Check for Updates ---------------------------------------------------

inline constexpr int kIdAboutCopyright = -1, kIdAboutVersion = 1042, kIdAboutMainText = 1043, kIdAboutCurl = 1199,
                     kIdAboutOpenSsl = 1201, kIdAboutNotices = 1200, kIdAboutLicence = 1158, kIdAboutOk = 1044;
inline constexpr int kIdUpdateHeading = 1137, kIdUpdateMessage = 1140, kIdUpdateDownload = 1139,
                     kIdUpdateClose = 1138;

class QvPaintedStop;

class AboutDialog : public QvDialog {
public:
    explicit AboutDialog(QWidget* owner);
    ~AboutDialog() override;
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    std::string LicenceText() const;

private:
    void InitAboutDialogTexts();
    void LocationTest();
    QPlainTextEdit* licence_ = nullptr;
    // The keyboard's stops on the painted links: the logo (the web site),
    // the libcurl and the OpenSSL home pages.
    QvPaintedStop* siteStop_ = nullptr;
    QvPaintedStop* curlStop_ = nullptr;
    QvPaintedStop* openSslStop_ = nullptr;
};

class CheckForUpdatesDialog : public QvDialog {
public:
    explicit CheckForUpdatesDialog(QWidget* owner);
    ~CheckForUpdatesDialog() override;
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
};

// The open dialogs (null while closed).
AboutDialog* OpenAboutDialog();
CheckForUpdatesDialog* OpenCheckForUpdatesDialog();

// ---- Send Logs ---------------------------------------------------------------

inline constexpr int kIdSendLogsMessage = 1222, kIdSendLogsStatus = 1225, kIdSendLogsBar = 1224,
                     kIdSendLogsAgree = 1223, kIdSendLogsAgreeText = 1226, kIdSendLogsCancel = 1176,
                     kIdSendLogsSend = IDOK;
inline constexpr int kSendLogsTimer = 32101;

class SendLogsDialog : public QvDialog {
public:
    explicit SendLogsDialog(QWidget* owner);
    ~SendLogsDialog() override;
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void DrawItem(const QvDrawItem& item) override;
    void RefreshSendLogsDialog();
    // WM_SETTINGCHANGE: the two buttons are owner-drawn while the system's
    // apps use the dark theme, standard push buttons otherwise.
    void OnSettingChange();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void InitSendLogsDialog();
    void OnSendLogsCommand(int id);
    void End(int result);
    QvDesignRect sendRect_, cancelRect_;
    // The job this dialog asked the engine for, until its status file comes.
    dialogrules::SendLogsJob job_;
    int status_ = 0;
    // The job's status file was read with a job in it: a later read that
    // finds none keeps the view and polls again.
    bool jobFileSeen_ = false;
};

SendLogsDialog* OpenSendLogsDialog();
// Starts the upload engine with "-sendlogs" without waiting; false (logged)
// when it could not be started.
bool StartSendLogsUpload();

// ---- notification dialog ---------------------------------------------------------

struct PendingNotice {
    QvString title, body, okText, okAction, cancelText, cancelAction;
    int pictureKind = 0;
};

class NotificationDialog : public QvDialog {
public:
    NotificationDialog();
    ~NotificationDialog() override;
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int growth_ = 0;
};

PendingNotice& GetPendingNotice();
NotificationDialog* OpenNotificationDialog();
// Stores the notice and shows the dialog modally without an owner; no
// cancel text (null) empties it.
void ShowNotificationDialog(const char* title, const char* body, const char* okText, const char* okAction,
                            const char* cancelText, const char* cancelAction, int pictureKind);
// The main window's check: a due notice of the back end, else the weekly
// location-services notice.
void CheckAndShowNotice();
// The location-services notice when its weekly prompt is due; true when shown.
bool ShowLocationNoticeIfDue();
bool IsWindowShownNotMinimized(const QWidget* window);

// ---- the hooks of the tray-menu commands -----------------------------------------

// Sets the panel's hooks of the dialogs above (About, Check for Updates,
// Send Logs): each opens its dialog modally over the main window or brings
// the open one to the front.
void InstallPanelDialogHooks();
