/*
 * The main window turns button commands, clicks on painted areas, timer ticks, posted notices and
 * messages from other processes into actions. The links and the language picker are painted, not
 * controls: painting stores the link rectangles, Click tests points against them, and the keyboard
 * stops call Click with a point inside their target. Panel() holds the process-wide state,
 * including the window pointer that OnInitDialog sets and the destructor clears; the free
 * functions reach the window through it. Banner and status texts come from a worker thread, which
 * the timer replaces when it stalls. After a theme or language reload, colours and texts have to
 * be applied again, because the controls keep their own copies.
 */
#include "qvmainpanel.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <utility>

#include "controls/qvpaintedstop.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "paint/qvskinsprites.h"
#include "qvclock.h"
#include "qvgeolocation.h"
#include "qvlanguagemenu.h"
#include "qvpanel_rules.h"
#include "qvpaneldialogs.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvstatuspoll.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvutil.h"

namespace {

// The language picker's place in the header band.
constexpr int kLanguagePickerLeft = 570;
constexpr int kLanguagePickerTop = 2;

// Gives the keyboard stops a point well inside a link for their simulated click; halves are cut
// off, so edges 100 and 201 give 150.
QPoint Centre(const QvDesignRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }


constexpr int kTimerId = 0;
// These are offsets from the user message base, as PostNotice produces them and OnUser receives
// them.
constexpr int kUserTrayCommand = 1;
constexpr int kUserRefreshNotice = 2;
constexpr int kScheduleOnlyOnClick = 3;
constexpr int kBaseX = 6, kBaseY = 13;

// Positions and sizes are dialog units, which the constructor converts. The picture area, text
// column and line anchor stay hidden: the painter only reads their rectangles to place what it
// draws. The View button also starts hidden, and the painter shows it while there is a restore
// line.
QvTemplate MainTemplate() {
    QvTemplate t;
    t.width = 400;
    t.height = 292;
    t.caption = "";
    t.rows = {
        {kIdBackupNow, QvControlKind::kOwnerDrawButton, 31, 182, 135, 16, 0, ""},
        {kIdRestoreOptions, QvControlKind::kOwnerDrawButton, 31, 201, 135, 16, 0, ""},
        {kIdSettings, QvControlKind::kOwnerDrawButton, 31, 220, 135, 16, 0, ""},
        {kIdViewRestores, QvControlKind::kOwnerDrawButton, 276, 291, 70, 16, kStyleHidden, ""},
        {kIdHeadline, QvControlKind::kLabel, 48, 125, 358, 14, kStyleCentre, ""},
        {kIdSecondLine, QvControlKind::kLabel, 48, 144, 358, 14, kStyleCentre, ""},
        {kIdPictureArea, QvControlKind::kPicture, 154, 34, 146, 76, kStyleHidden, ""},
        {kIdTextColumn, QvControlKind::kLabel, 207, 186, 244, 8, kStyleHidden, ""},
        {kIdLineAnchor, QvControlKind::kGroupBox, 185, 182, 8, 52, kStyleHidden, ""},
    };
    return t;
}

bool ControlOrAlt(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier)) != 0;
}

std::string DataCentreUrl(int kind) {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kind);
    return url.GetCStr();
}

// The address is encoded because it becomes a query value: a plain "+" in it could be read as a
// space, and "&" would start another parameter.
std::string AccountPageUrl() {
    QvString email;
    QvUtil::UrlEncode(Panel().accountEmail.c_str(), &email);
    return DataCentreUrl(1) + "user_signin.htm?email=" + email.GetCStr() + "&locale=" + QvSystem::GetUiLocale(false);
}

void Open(const std::string& url) { QvSystem::ShellOpen(url.c_str()); }

bool FileExists(const std::string& path) { return QvFile::FileExists(path.c_str()); }

void DeleteFile(const std::string& path) {
    QvString file(path.c_str());
    QvBestEffort(QvFile::DeleteFile(&file), "a consumed flag; a leftover is only taken again");
}

}  // namespace

// A function-local static is built on the first call, so the state is ready whichever code asks
// for it first.
PanelProcess& Panel() {
    static PanelProcess process;
    return process;
}

void OpenPanelWindow(const std::function<void(MainPanelDialog*)>& hook, const char* name) {
    // An empty hook is logged rather than called, since calling an empty std::function throws.
    if (hook) {
        hook(Panel().mainWindow);
    } else {
        QvLogPrintf("NOTE: the %s is not part of this build", name);
    }
}

MainPanelDialog::MainPanelDialog() {
    const QvTemplate layout = MainTemplate();
    CreateFromTemplate(layout);
    // The window's 698 x 548 design units were laid out with the dialog base
    // units 6 x 13 of the system dialog font; the pinned dialog font is wider,
    // so the controls are placed with those units, not the font's.
    for (const QvTemplateRow& row : layout.rows) {
        if (QWidget* control = Control(row.id)) {
            // Horizontal dialog units are quarters of the base width, vertical ones eighths of the
            // base height, and integer division drops the fraction. The Backup button's 31, 182,
            // 135, 16 becomes x 46, y 295, width 202, height 26.
            control->setGeometry(row.x * kBaseX / 4, row.y * kBaseY / 8, row.width * kBaseX / 4,
                                 row.height * kBaseY / 8);
        }
    }
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
}

MainPanelDialog::~MainPanelDialog() {
    identity_.Unregister();
    // The comparison keeps the destruction of one instance from clearing the pointer to another
    // that has since taken its place.
    if (Panel().mainWindow == this) Panel().mainWindow = nullptr;
}

bool MainPanelDialog::RegisterIdentity() {
    return identity_.Register(this, kMainWindowClass, InterfaceText("ControlPanelDialog_Caption"));
}

void MainPanelDialog::UpdateTitle() {
    const std::string title = InterfaceText("ControlPanelDialog_Caption");
    setWindowTitle(QString::fromStdString(title));
    // The title is kept twice, by Qt and by the registered identity. Handle 0 means there is no
    // registration to rename.
    if (identity_.Handle() != 0) identity_.SetTitle(title);
}

void MainPanelDialog::ApplyThemeColours() {
    const PanelTheme& theme = GetPanelTheme();
    SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
    // The two labels need palettes of their own because each has its own grey in the light theme;
    // in the dark theme both are white.
    const struct {
        int id;
        uint32_t light;
    } labels[] = {{kIdHeadline, 0x333333}, {kIdSecondLine, 0x666666}};
    for (const auto& label : labels) {
        if (QWidget* control = Control(label.id)) {
            QPalette palette = control->palette();
            palette.setColor(QPalette::WindowText, theme.light ? PanelColourRef(label.light) : QColor(Qt::white));
            control->setPalette(palette);
        }
    }
}

bool MainPanelDialog::OnInitDialog() {
    // Set first, because the free functions find the window through this pointer and
    // ForceRefreshOfMainWinNumbersAndBackupButtonStateText gives up while it is null.
    Panel().mainWindow = this;
    LoadMainWindowIcons(this);
    ApplyThemeColours();
    SetBackupButtonText();
    SetControlText(kIdRestoreOptions, InterfaceText("MainDialog_Button_RestoreOptions"));
    SetControlText(kIdSettings, InterfaceText("MainDialog_Button_Settings"));
    UpdateTitle();
    FitMainWindowToDpi(this, true);
    PlaceStatusAnimations(this);
    // Passing true makes the version-history line be decided now, even if neither banner text
    // differs from what its label holds.
    ShowMainBanner(*this, true);
    // The keyboard's stops on what the window paints: the language picker
    // and the two links, which open as a click on them does.
    if (findChild<QvPaintedStop*>(QStringLiteral("language_picker")) == nullptr) {
        // The stops are made once; a repeated initialisation finds the picker's stop and adds no
        // duplicates. Targets are functions, not points, because the link rectangles depend on the
        // current language and on the latest painting, so they are looked up at the key press. The
        // picker's target is fixed at (600, 15).
        const struct {
            const char* name;
            std::function<QPoint()> target;
        } stops[] = {
            {"language_picker", [] { return QPoint(kLanguagePickerLeft + 30, kLanguagePickerTop + 13); }},
            {"manage_account_link",
             [] { return Centre(PnlLinkRectsForLanguage(QvSystem::GetUiLocaleIndex()).manageAccount); }},
            {"help_centre_link", [] { return Centre(PnlLinkRectsForLanguage(QvSystem::GetUiLocaleIndex()).helpCenter); }},
        };
        for (const auto& stop : stops) {
            const bool picker = std::string(stop.name) == "language_picker";
            // The target is copied into the handler because the array it comes from ends with this
            // block. The highlight has to follow Click, which is what creates and opens the menu.
            auto* widget = new QvPaintedStop(
                this, QvPaintedStop::OnEnterOrSpace([this, target = stop.target, picker] {
                    Click(target(), Qt::NoModifier);
                    // Opened from the keyboard, the menu starts on the current
                    // language, and the arrows move from there.
                    if (picker && LanguageMenuIsOpen() && GetLanguageMenu() != nullptr)
                        GetLanguageMenu()->HighlightRow(QvSystem::GetUiLocaleIndex());
                }));
            widget->setObjectName(QString::fromLatin1(stop.name));
            // A link's stop has no place until painting has produced its rectangle, so OnPaint
            // places those two. The picker never moves and is placed just below.
            widget->hide();
        }
        if (auto* picker = findChild<QvPaintedStop*>(QStringLiteral("language_picker"))) {
            picker->Place(kLanguagePickerLeft, kLanguagePickerTop, kLanguagePickerLeft + qvskin::kPanelLangPicker.width,
                          kLanguagePickerTop + qvskin::kPanelLangPicker.height);
        }
    }
    return false;  // the focus goes to Settings when the window is shown
}

void MainPanelDialog::SetBackupButtonText() {
    QvString text;
    QvUiUtil::GetBackupButtonTextKey(&text);
    SetControlText(kIdBackupNow, text.GetCStr());
}

void MainPanelDialog::ShowInFront(bool focusSettings) {
    // showNormal also brings back a minimised window, which raising alone would not do. Without
    // focusSettings the window itself takes the focus, so no button is left ready for a stray key.
    showNormal();
    raise();
    activateWindow();
    if (QWidget* settings = Control(kIdSettings); focusSettings && settings != nullptr) {
        settings->setFocus();
    } else {
        setFocus();
    }
}

void MainPanelDialog::PostNotice(uint32_t message, int64_t wparam, int64_t lparam) {
    // Takes a full message number and passes on its distance from kWmUser: kWmUser + 2 arrives in
    // OnUser as 2, the refresh notice.
    PostUser(static_cast<int>(message - qvhost::kWmUser), wparam, lparam);
}

// Both tests are needed, since Qt still counts a minimised window as visible. The show, hide and
// state-change handlers call this after the base class, so that the flag follows each change.
void MainPanelDialog::UpdateShown() { shown_ = isVisible() && !isMinimized(); }
void MainPanelDialog::showEvent(QShowEvent* event) {
    QvDialog::showEvent(event);
    UpdateShown();
}
void MainPanelDialog::hideEvent(QHideEvent* event) {
    QvDialog::hideEvent(event);
    UpdateShown();
}
void MainPanelDialog::changeEvent(QEvent* event) {
    QvDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) UpdateShown();
    // The desktop's settings changed (WM_WININICHANGE): texts, theme and skin again.
    if (event->type() == QEvent::ThemeChange) OnSettingChange();
}

void MainPanelDialog::OnDpiChanged(int /*dpi*/) {
    // Fit and icons both depend on the DPI, so they are renewed together.
    FitMainWindowToDpi(this, false);
    LoadMainWindowIcons(this);
}

void MainPanelDialog::resizeEvent(QResizeEvent* event) {
    QvDialog::resizeEvent(event);
    QvLogPrintf("Got Resize to width=%d, height=%d", event->size().width(), event->size().height());
    FitMainWindowToDpi(this, false);
    LoadMainWindowIcons(this);
}

void MainPanelDialog::OnCommand(int id, int /*code*/) {
    switch (id) {
        case IDOK:
            // IDOK is swallowed, so of these commands only IDCANCEL ends the dialog.
            return;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            return;
        case kIdSettings:
            // Decides nothing: the Preferences opener reads the settings
            // again and stays closed on settings never read.
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            OpenPanelWindow(Panel().openPreferences, "Preferences dialog");
            return;
        case kIdRestoreOptions:
            // The command carries no modifier state, so the keys are asked for here; holding Ctrl
            // or Alt opens the rescan dialog instead.
            if (ControlOrAlt(QApplication::keyboardModifiers())) {
                OpenPanelWindow(Panel().openRescanDrives, "Rescan drives dialog");
            } else {
                OpenPanelWindow(Panel().openRestoreOptions, "Restore options dialog");
            }
            return;
        case kIdBackupNow:
            BackupNow();
            return;
        case kIdViewRestores: {
            QvString install;
            QvFile::GetInstallDir(&install);
            QvString command;
            // The quotes keep an install path with spaces in one piece. No separator is added
            // before the program name, so the folder has to end with one.
            command.Format("\"%sqvrecover.exe\" -p -l %s", install.GetCStr(), QvSystem::GetUiLocale(false));
            QvSystem::RunCommandAsync(&command);
            return;
        }
        default:
            return;
    }
}

// The main road of a backup the user starts.
void MainPanelDialog::BackupNow() {
    // A press has three possible outcomes: a pause while a backup transmits, the rescan dialog
    // when the schedule is on-click only, or a written request otherwise. Each failure tells the
    // user and returns before animating_ changes, so the window does not show a state that was not
    // reached.
    QvUiUtil::InitGlobalStatePaths();
    if (global_backupIsTransmitting) {
        // The button reads Pause. A pause that was not written is not
        // shown as made: the user hears so and may press again.
        if (!DoAction_PauseBackup()) {
            ShowLocalizedMessageBox(this, "Error", "MainDialog_PauseNotMade", nullptr);
            return;
        }
        animating_ = false;
        return;
    }
    // The schedule decides between a rescan first and the request at once.
    // A refused read keeps the settings read before; settings never read
    // hold start values ("continuously"), not the user's schedule: nothing
    // starts on them, and the user hears so and may press again.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLog("ERROR: MainPanelDialog::BackupNow - the settings file could not be read; Backup Now not started");
        ShowLocalizedMessageBox(this, "Error", "MainDialog_BackupNowSettingsNotRead", nullptr);
        return;
    }
    if (QvInfoManager::GetBackupScheduleCode() == kScheduleOnlyOnClick) {
        animating_ = true;
        // The flag is set for as long as the hook runs, so a second press arriving meanwhile does
        // not open the dialog again. The click time is taken before the hook, so a long stay in
        // the dialog does not shift it.
        if (!rescanFromBackupNow_) {
            lastRescanClickMillis_ = qvhost::GetClock()->NowGmtMilliseconds();
            rescanFromBackupNow_ = true;
            OpenPanelWindow(Panel().openRescanDrives, "Rescan drives dialog");
            rescanFromBackupNow_ = false;
            Invalidate();
        }
        return;
    }
    // A request that was not written starts nothing: no backup is shown
    // starting, and the user hears so and may press again.
    if (!QvUiUtil::RequestBackupNow()) {
        QvLog("ERROR: MainPanelDialog::BackupNow - the backup-now request could not be written");
        ShowLocalizedMessageBox(this, "Error", "MainDialog_BackupNowNotMade", nullptr);
        return;
    }
    animating_ = true;
    Invalidate();
}

int64_t MainPanelDialog::OnCopyData(uint64_t /*wparam*/, const std::string& data) {
    if (data.empty()) return 0;
    switch (panelrules::ParseHandOver(data)) {
        case panelrules::HandOver::kRefresh:
            QvLog("got WM_COPYDATA - qvpanel:refresh_dialog");
            break;
        case panelrules::HandOver::kShow:
            QvLog("got WM_COPYDATA - qvpanel:show_dialog");
            // Display only: the numbers shown.
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            // The texts are renewed before the window comes forward, so it does not appear with
            // the old ones.
            ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
            ShowInFront();
            break;
        case panelrules::HandOver::kQuit:
            QvLogPrintf("got WM_COPYDATA - qvpanel:please_quit, myversion: %s", kQvClientVersion);
            StopTrayProgram();
            // This only ends the event loop, so the handler still returns its answer to the
            // sender; the quit file in OnTimer ends the process on the spot.
            QApplication::exit(0);
            break;
        case panelrules::HandOver::kUnknown:
            QvLog("got WM_COPYDATA - unknown");
            break;
    }
    return 0;
}

void MainPanelDialog::OnUser(int n, int64_t w, int64_t l) {
    if (n == kUserTrayCommand) {
        HandleTrayMenuCommand(w);
        return;
    }
    if (n == kUserRefreshNotice) {
        const QRect rect = frameGeometry();
        // The rectangle is compared with the one at the previous notice. If the window was at x
        // 100 then and is at 120 now, this notice asks for no repaint, but the next one at 120
        // can. The banner labels and the button text are brought up to date either way.
        const bool unchanged = rect == lastNoticeRect_;
        lastNoticeRect_ = rect;
        ShowMainBanner(*this, false);
        if (unchanged && l != 0) Invalidate();
        SetBackupButtonText();
    }
}

void MainPanelDialog::OnTimer(int id) {
    if (id != kTimerId) return;
    FileIoWorkerThread& worker = GetFileIoWorker();
    if (worker.IsStalled()) {
        // The stalled thread is abandoned (it ends by itself when its call
        // returns), never killed: a killed thread would keep its locks.
        QvLog("WARNING: the status worker stalled; a new one takes over");
        worker.StopThread(true);
        worker.StartThread();
    }
    // The steps follow the status poll's counter, not one kept here, so their rhythm depends on
    // that poll advancing.
    const uint64_t n = MainWindowStatusPoll().TickCount();
    const panelrules::TimerSteps steps = panelrules::TimerStepsForPollCount(n);
    if (steps.geolocation) CheckGeoLocation();
    if (steps.locationCheck) CheckAndShowNotice();
    if (steps.flagFiles) {
        PanelProcess& panel = Panel();
        // The file test stands last, so the disk is touched only when the system and the user's
        // rights allow the flag to be acted on. The file is deleted after the window has been
        // shown; if a quit file exists as well, the window is still shown first.
        if (panel.osCode != "Win2k" && panel.osCode != "WinXP" && QvSystem::IsUserAnAdmin() &&
            FileExists(panel.showFlagPath)) {
            // Display only: the numbers shown.
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
            ShowInFront(false);
            DeleteFile(panel.showFlagPath);
        }
        if (FileExists(panel.quitFlagPath)) {
            QvLogPrintf("qvpanel vers: %s, Found quit file: %s", kQvClientVersion, panel.quitFlagPath.c_str());
            // Deleted before the exit, because nothing after it would run and a file left behind
            // would make the next start quit too.
            DeleteFile(panel.quitFlagPath);
            StopTrayProgram();
            if (panel.exitProcess) {
                panel.exitProcess(0);
            } else {
                std::exit(0);
            }
            // An exitProcess hook may return; leaving here keeps the line below from starting the
            // tray program that was just stopped.
            return;
        }
        // Reached at each flag-file step without a quit file, so the call has to cope with a tray
        // program that is already running.
        StartTrayProgram();
    }
}

void MainPanelDialog::DrawItem(const QvDrawItem& item) {
    QWidget* button = Control(item.id);
    // The cast relies on owner-drawn controls being push buttons; a control that is not found
    // gives an empty text.
    const QString text = button != nullptr ? static_cast<QPushButton*>(button)->text() : QString();
    // Points are turned into device pixels with the fraction dropped: 13 points give 17 at 96 DPI
    // and 26 at 144 DPI.
    const QFont* font = GetPnlFonts().GetFont("Segoe UI", 13 * item.dc->Dpi() / 72, 0);
    SetButtonFaceFont(button, font, item.dc->Dpi());
    DrawOwnerDrawnButton(item, text, font, item.hot, Panel().userInputSeen.load());
}

void MainPanelDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) { Click(design, modifiers); }
// The second press of a quick pair arrives only as a double click, so it is handled like a single
// one.
void MainPanelDialog::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) { Click(design, modifiers); }

void MainPanelDialog::Click(QPoint design, Qt::KeyboardModifiers modifiers) {
    QvLogPrintf("WhiteControlPanelDialog MouseClick at x=%d, y=%d", design.x(), design.y());
    const PnlLinkRects& links = PnlLinkRectsForLanguage(QvSystem::GetUiLocaleIndex());
    auto rect = [](const QvDesignRect& r) { return panelrules::Rect{r.left, r.top, r.right, r.bottom}; };
    // The rules return a list of targets and a separate reload flag, so one click can lead to
    // several actions. The modifier state goes in as well, because the rules decide what Ctrl or
    // Alt changes.
    const panelrules::ClickResult result = panelrules::MainWindowClick(
        {design.x(), design.y()}, ControlOrAlt(modifiers), rect(links.manageAccount), rect(links.helpCenter));
    for (panelrules::ClickTarget target : result.targets) {
        switch (target) {
            case panelrules::ClickTarget::kHelpPage:
                Open(panelrules::HelpPageUrl(DataCentreUrl(0), QvSystem::GetUiLocale(false)));
                break;
            case panelrules::ClickTarget::kAccountPage:
            case panelrules::ClickTarget::kManageAccountLink:
                Open(AccountPageUrl());
                break;
            case panelrules::ClickTarget::kHelpCentreLink:
                Open(DataCentreUrl(5));
                break;
            case panelrules::ClickTarget::kLanguageMenu:
                // The flag must be true before the menu is used, because its mouse handlers ignore
                // input while it is false and ShowLanguageMenu does not set it.
                LanguageMenuIsOpen() = true;
                ShowLanguageMenu(true);
                Invalidate();
                break;
            case panelrules::ClickTarget::kNone:
                break;
        }
    }
    if (result.reload) {
        // Reloading comes first, since the colours and texts applied next are taken from what it
        // loads.
        ReloadLocalizationXmlAndSkin();
        ApplyThemeColours();
        ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
    }
}

void MainPanelDialog::OnSettingChange() {
    ReloadLocalizationXmlAndSkin();
    ApplyThemeColours();
    Invalidate();
}

void MainPanelDialog::OnPaint(QvDc& dc) {
    // The body is the fitted size of the DPI; where the window is larger (its
    // minimum size), the rest is the window's background, under the header
    // band that runs on to the right edge.
    const panelrules::Size fitted = panelrules::MainWindowClientSize(dc.Dpi());
    // Keeps the body's painting inside the fitted size. If that is 700 pixels wide in a window of
    // 800, the band call below fills the header from 700 to 800 under its own clip; with no extra
    // width it draws nothing.
    dc.Painter().setClipRect(QRect(0, 0, fitted.width, fitted.height));
    PaintMainBanner(*this, dc);
    dc.Painter().setClipping(false);
    PaintHeaderBandBeyondBody(dc, fitted.width);
    // The links' stops follow the links the painting placed.
    const PnlLinkRects& links = PnlLinkRectsForLanguage(QvSystem::GetUiLocaleIndex());
    // This runs after PaintMainBanner because that call writes the rectangles for the current
    // language; read earlier, they would give the places of a previous painting. A paint before
    // the stops exist simply finds none.
    for (const auto& [name, place] : {std::pair<const char*, QvDesignRect>{"manage_account_link", links.manageAccount},
                                      {"help_centre_link", links.helpCenter}}) {
        if (auto* stop = findChild<QvPaintedStop*>(QString::fromLatin1(name))) {
            stop->Place(place.left, place.top, place.right, place.bottom);
        }
    }
}

// ---- free functions ------------------------------------------------------------

void ForceRefreshOfMainWinNumbersAndBackupButtonStateText() {
    MainPanelDialog* window = Panel().mainWindow;
    // Callers can come before OnInitDialog has set the pointer or after the destructor has cleared
    // it, so a missing window is logged and skipped.
    if (window == nullptr) {
        QvLog("ERROR: ForceRefreshOfMainWinNumbersAndBackupButtonStateText NULL main white window handle");
        return;
    }
    std::string texts[FileIoWorkerThread::kStatusTextCount];
    GetFileIoWorker().GetStatusTexts(texts);
    window->SetBackupButtonText();
    window->SetControlText(kIdRestoreOptions, InterfaceText("MainDialog_Button_RestoreOptions"));
    window->SetControlText(kIdSettings, InterfaceText("MainDialog_Button_Settings"));
    window->UpdateTitle();
    // Passing true has the version-history line decided again even when both banner texts are
    // unchanged. The repaint that follows is needed for what no control holds, such as the status
    // column, the links and the picker.
    ShowMainBanner(*window, true);
    window->Invalidate();
}

void LoadMainWindowIcons(QWidget* window) {
    QIcon icon;
    // Windows uses the small size in the title bar and the large one for task switching, so both
    // go into one icon.
    for (int size : {16, 32}) {
        const QIcon sized = LoadIconForDpi(window, 107, size, size);
        // value(0) gives an invalid size when the list is empty, where plain indexing would read
        // past its end.
        if (!sized.isNull()) icon.addPixmap(sized.pixmap(sized.availableSizes().value(0)));
    }
    // If neither size could be loaded, the window keeps the icon it has.
    if (!icon.isNull()) window->setWindowIcon(icon);
}
