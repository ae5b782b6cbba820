/*
 * Shows a progress dialog while a blocking rescan runs on the same thread. OpenRescanDrivesDialog
 * starts the modal run, the first OnPaint posts a user message, and OnUser then runs the rescan,
 * waits briefly and ends the dialog. The progress callback carries only the elapsed time, so it
 * finds the window through the shared RescanDrives() state, from which the painting also takes its
 * message and bar position.
 */
#include "qvrescandrives.h"

#include <algorithm>

#include "qvbackuprequests.h"
#include "qvclock.h"
#include "qvdialogrules.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvtransferwizard.h"

namespace {

constexpr int kUserStartRescan = 1;

QvTemplate RescanTemplate() {
    QvTemplate t;
    t.width = 269;
    t.height = 183;
    t.caption = "";
    t.rows = {
        {IDOK, QvControlKind::kPushButton, 212, 162, 50, 14, kStyleHidden, "OK"},
        {IDCANCEL, QvControlKind::kPushButton, 156, 162, 50, 14, kStyleHidden, "Cancel"},
    };
    return t;
}

// The default work when no replacement is set in the shared state; both branches report through
// the same progress callback.
void RunBackendRescan(bool backupAfterwards, const QvForcedScanProgress& progress) {
    if (backupAfterwards) {
        SilentMode_ForceTotalFileScanThenStartBackup(progress);
    } else {
        ForceTotalFileScanThenRecalculateAllBackupStats(progress);
    }
}

}  // namespace

RescanDrivesProcess& RescanDrives() {
    static RescanDrivesProcess process;
    return process;
}

RescanDrivesDialog::RescanDrivesDialog(QWidget* parent) : QvDialog(parent) { CreateFromTemplate(RescanTemplate()); }

RescanDrivesDialog::~RescanDrivesDialog() {
    if (RescanDrives().window == this) RescanDrives().window = nullptr;
}

bool RescanDrivesDialog::OnInitDialog() {
    RescanDrivesProcess& rescan = RescanDrives();
    rescan.window = this;
    rescan.elapsedMillis = 0;
    // Arms the start for the first paint. It is set anew at each opening, as is the elapsed time,
    // so a second rescan begins with a fresh bar.
    rescan.pending = true;
    SetDialogSmallIcon(this, 272);
    const PanelTheme& theme = GetPanelTheme();
    SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
    rescan.message = InterfaceText("DialogMsg_PleaseWaitWhileQuorvaneRescansDrives");
    setWindowTitle(QString::fromStdString(InterfaceText("DialogMsg_RescanningHardDrivesTitle")));
    if (MainPanelDialog* main = Panel().mainWindow) {
        const QRect frame = main->frameGeometry();
        move(std::max(0, frame.left() + 94), std::max(0, frame.top() - 20));
        SetDesignSize(395, 150);
    }
    return false;
}

// The rescan cannot be cancelled: Escape and the close box do nothing.
void RescanDrivesDialog::OnCommand(int /*id*/, int /*code*/) {}

void RescanDrivesDialog::OnPaint(QvDc& dc) {
    PaintRescanProgress(dc);
    RescanDrivesProcess& rescan = RescanDrives();
    if (rescan.pending) {
        // Started right after this first paint (a paint cannot repaint itself).
        rescan.pending = false;
        // Posted rather than called, so the paint finishes and the dialog is visible before the
        // thread blocks. The flag is cleared first because the repaints during the rescan come
        // through here too and would otherwise post further starts.
        PostUser(kUserStartRescan, 0, 0);
    }
}

void RescanDrivesDialog::OnUser(int n, int64_t /*w*/, int64_t /*l*/) {
    if (n != kUserStartRescan) return;
    RescanDrivesProcess& rescan = RescanDrives();
    // Works on a copy, so the running callable stays alive even if the shared member is replaced
    // meanwhile.
    std::function<void(bool, const QvForcedScanProgress&)> run = rescan.rescan;
    if (!run) run = RunBackendRescan;
    run(rescan.backupAfterwards, RescanProgressCallback);
    // Blocks for half a second so the last painted state of the bar can be seen before the dialog
    // goes.
    qvhost::GetClock()->SleepMilliseconds(500);
    EndDialog(IDCANCEL);
}

void PaintRescanProgress(QvDc& dc) {
    const RescanDrivesProcess& rescan = RescanDrives();
    dc.FillRect(0, 0, dc.DesignWidth(), dc.DesignHeight(), PanelColour(GetPanelTheme().Background()));
    PaintPanelProgressBar(dc, rescan.message, 25, 375, 25, dialogrules::RescanBarFill(rescan.elapsedMillis));
}

void RescanProgressCallback(int64_t elapsedMillis) {
    RescanDrivesProcess& rescan = RescanDrives();
    // The time is stored before the repaint, which reads it. The repaint must be immediate,
    // because the thread is inside the rescan and would reach a queued one only after the end.
    rescan.elapsedMillis = elapsedMillis;
    if (rescan.window != nullptr) rescan.window->RepaintNow();
}

void OpenRescanDrivesDialog(MainPanelDialog* owner, bool backupAfterwards) {
    RescanDrivesProcess& rescan = RescanDrives();
    if (rescan.window != nullptr) return;
    // Set before DoModal, since OnUser reads it during the modal run, and reset afterwards so that
    // it does not carry over to the next opening. The early return above leaves the flag of a
    // running rescan untouched.
    rescan.backupAfterwards = backupAfterwards;
    RescanDrivesDialog dialog(owner);
    dialog.DoModal();
    rescan.backupAfterwards = false;
    rescan.window = nullptr;
}
