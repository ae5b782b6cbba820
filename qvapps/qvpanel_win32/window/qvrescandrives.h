// The rescan dialog: while the back end forces a full scan of the drives
// (and then a backup pass, or a recount of the statistics), it shows a text
// and a bar that creeps forward with the elapsed time and fills only when
// the back end reports the end. It closes itself half a second later; the
// user cannot stop it. The rescan runs on the interface thread right after
// the dialog's first paint; its callback repaints the dialog directly and
// dispatches nothing, so the rest of the panel waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/qvdialog.h"
#include "state/qvpauserequests.h"

class MainPanelDialog;

struct RescanDrivesProcess {
    class RescanDrivesDialog* window = nullptr;
    int64_t elapsedMillis = 0;
    bool pending = false;
    // Set by the main window around its Backup Now use only.
    bool backupAfterwards = false;
    std::string message;
    // The back end's blocking rescan (tests replace it): a backup pass
    // afterwards, or a recount.
    std::function<void(bool backupAfterwards, const QvForcedScanProgress& progress)> rescan;
};
RescanDrivesProcess& RescanDrives();

class RescanDrivesDialog : public QvDialog {
public:
    explicit RescanDrivesDialog(QWidget* parent = nullptr);
    ~RescanDrivesDialog() override;

    bool OnInitDialog() override;
    void OnPaint(QvDc& dc) override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void OnCommand(int id, int code) override;
};

void PaintRescanProgress(QvDc& dc);
void RescanProgressCallback(int64_t elapsedMillis);
// Runs the dialog modally (nothing when it is open); backupAfterwards as the
// opener asks.
void OpenRescanDrivesDialog(MainPanelDialog* owner, bool backupAfterwards);
