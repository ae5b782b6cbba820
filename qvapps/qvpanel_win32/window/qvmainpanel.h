// The control panel's main window: a modeless dialog with three owner-drawn
// buttons (Backup Now, Restore Options, Settings), a View button for running
// restores and a painted body that shows the backup state (qvmainpainter.cpp).
// It is the hub of the panel: it takes the hand-over of a second copy (found
// by its title through the window registry), the tray-menu commands, the
// status worker's refresh notices and a 500 ms timer that polls the show and
// quit flag files; a click on Backup Now writes the flag on which the
// background service starts a backup pass. Closing it hides it.
#pragma once

#include <QPoint>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "host/qvdialog.h"
#include "host/qvwindowidentity.h"
#include "qvworkerthread.h"

inline constexpr int kIdBackupNow = 1100;
inline constexpr int kIdRestoreOptions = 1095;
inline constexpr int kIdSettings = 1126;
inline constexpr int kIdViewRestores = 1135;
inline constexpr int kIdHeadline = 1204;
inline constexpr int kIdSecondLine = 1205;
inline constexpr int kIdPictureArea = 1203;
inline constexpr int kIdTextColumn = 1207;
inline constexpr int kIdLineAnchor = 1206;

// The window class the main dialog registers under (a dialog's class).
inline constexpr char kMainWindowClass[] = "#32770";

class MainPanelDialog;

// The panel's process-wide values.
struct PanelProcess {
    MainPanelDialog* mainWindow = nullptr;
    std::string osCode;
    bool isWindowsXp = false;
    std::atomic<bool> userInputSeen{false};
    std::string showFlagPath;  // data folder + "flag_show_qvpanel.txt"
    std::string quitFlagPath;  // data folder + "flag_quit_qvpanel.txt"
    std::string accountEmail = "unspecified";
    bool networkTestsApplied = false;
    // Ends the process at once (the quit-flag file); tests record it.
    std::function<void(int)> exitProcess;
    // The dialogs of the panel's other windows; a missing one is logged.
    std::function<void(MainPanelDialog*)> openPreferences, openRestoreOptions, openRescanDrives, openAbout,
        openCheckForUpdates, openTransferWizard, openSendLogs;
};
PanelProcess& Panel();
// Opens one of the panel's other windows through its hook; a missing one is
// logged as not part of this build.
void OpenPanelWindow(const std::function<void(MainPanelDialog*)>& hook, const char* name);

// The values the painter keeps for the life of the process.
struct MainPainterState {
    int paintedDpi = 0;
    bool templatePlacesKept = false;
    bool dividerKnown = false;
    QvDesignRect divider;
    int headlineX = 0;
    int columnX = 0;
    int rowBase = 0;
    int animationFrame = 0;
    bool versionHistoryShown = false;  // taken with the banner texts
};

class MainPanelDialog : public QvDialog, public QvNotifiedWindow {
public:
    MainPanelDialog();
    ~MainPanelDialog() override;

    // Makes the window findable by its title (the running copy).
    bool RegisterIdentity();
    void UpdateTitle();

    // The message handlers, public so tests can send them.
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnUser(int n, int64_t w, int64_t l) override;
    int64_t OnCopyData(uint64_t wparam, const std::string& data) override;
    void OnSettingChange();  // WM_WININICHANGE
    void OnDpiChanged(int dpi) override;

    // Shows the window normally, in front, with the focus on Settings.
    void ShowInFront(bool focusSettings = true);
    // The Backup Now or Pause text from the transmitting flag.
    void SetBackupButtonText();

    // The status worker's view of the window (any thread).
    bool IsShownNotMinimised() const override { return shown_.load(); }
    void PostNotice(uint32_t message, int64_t wparam, int64_t lparam) override;

    MainPainterState& PainterState() { return painter_; }
    int64_t LastRescanClickMillis() const { return lastRescanClickMillis_; }
    bool Animating() const { return animating_; }
    // True while Backup Now opened the rescan (the rescan then starts a backup).
    bool RescanIsForBackupNow() const { return rescanFromBackupNow_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Click(QPoint design, Qt::KeyboardModifiers modifiers);
    void BackupNow();
    void UpdateShown();
    void ApplyThemeColours();

    QvWindowIdentity identity_;
    MainPainterState painter_;
    std::atomic<bool> shown_{false};
    QRect lastNoticeRect_;
    int64_t lastRescanClickMillis_ = 0;
    bool rescanFromBackupNow_ = false;
    bool animating_ = false;
    int lastSpeedShown_ = -1;
};

// Refreshes the main window's texts (button texts, title) and repaints it.
void ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
// Sets the window's small and big icons (icon 107 at the DPI's sizes).
void LoadMainWindowIcons(QWidget* window);
// Paints the whole body of the main window (qvmainpainter.cpp).
void PaintMainBanner(MainPanelDialog& window, QvDc& dc);
// The header band from the body's right edge (device pixels) to the
// window's, where the window is wider than its body (its minimum size).
void PaintHeaderBandBeyondBody(QvDc& dc, int bodyDeviceWidth);
// Sets the banner's two labels from the status worker, each only when its
// text changed; decides whether the version-history line shows when a label
// changed, or always when wholly.
void ShowMainBanner(MainPanelDialog& window, bool wholly);

// The tray-menu commands, and the tray program's start and stop.
void HandleTrayMenuCommand(int64_t command);
void StartTrayProgram();
void StopTrayProgram();
