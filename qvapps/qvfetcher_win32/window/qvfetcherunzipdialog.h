// The unzip dialog: the user picks a zip file and a destination; the
// dialog writes the 7-Zip program and two command files into an unpack
// folder inside the destination, lists the archive to learn its number of
// files, refuses an archive with an entry that would land outside the
// destination, and starts the extraction as a process of its own whose
// output goes to a log. The main window's timer then follows that log
// (FetcherWatchUnzip) to done or failed.
#pragma once

#include <QPoint>

#include "host/qvdialog.h"

inline constexpr int kIdChangeZip = 1009;
inline constexpr int kIdChangeDestination = 1011;

class FetcherUnzipDialog : public QvDialog {
public:
    explicit FetcherUnzipDialog(QWidget* parent);
    ~FetcherUnzipDialog() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;

    // Fails the unzip: the message, the failed state, the buttons hidden.
    void Fail(const char* textKey, const std::string& value);
    void HideActionButtons();

private:
    void ChooseZip();
    void ChooseDestination();
    void StartUnzip();
    bool ReadListing();
    void Message(const char* textKey, const std::string& value);
};

// The main window's watch of a running unzip, every 1.5 s; checkProgram
// (every 150 s) first makes sure the 7-Zip program is still there. True
// when the tick's handling ends here.
bool FetcherWatchUnzip(bool checkProgram);
