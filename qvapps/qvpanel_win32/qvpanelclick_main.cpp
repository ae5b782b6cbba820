// qvpanelclick: presses a button of the control panel's main window as a
// user would, on a screen nobody looks at. The demo and the end-to-end test
// run it in their sandbox host root.
//
//   qvpanelclick backupnow [SECONDS]
//
// opens the control panel as its program does without arguments (the
// installed settings, texts and skin pictures, the status worker, the main
// window shown), waits until the window offers "Backup Now", clicks it with
// the mouse, and closes the panel once the background service has taken the
// request (the request flag the click wrote is gone). Exit code 0 when the
// service took it within SECONDS (60 unless told), 1 otherwise, 2 for a
// wrong command line.
//
//   qvpanelclick installcheck
//
// runs the control panel's installation check on the installed suite and
// prints "qvpanelclick: installation check passed", or the check's code and
// the first file that failed it. Exit code 0 when it passed, 1 otherwise.
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "qvinstallcheck.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "qvmainpanel.h"
#include "qvpanelentry.h"
#include "host/qvguiapp.h"
#include "text/qvstring.h"

namespace {

enum class Step { kWaitingForTheButton, kWaitingForTheService, kTaken, kTimedOut };

const char* StepName(Step step) {
    switch (step) {
        case Step::kWaitingForTheButton:
            return "waiting for the Backup Now button";
        case Step::kWaitingForTheService:
            return "waiting for the service to take the request";
        case Step::kTaken:
            return "closing the panel after the service took the request";
        case Step::kTimedOut:
            return "closing the panel after the time was up";
    }
    return "";
}

// Ends the process when the panel has not ended a while after the time was
// up (its window thread busy or the panel's end stuck), saying where it
// stood, so that the caller learns it at once rather than at its own limit.
class Watchdog {
public:
    Watchdog(std::chrono::steady_clock::time_point deadline, const std::atomic<Step>& step)
        : thread_([this, deadline, &step] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (ended_.wait_until(lock, deadline + std::chrono::seconds(30), [this] { return done_; })) return;
              std::fprintf(stderr, "qvpanelclick: the panel did not end 30 s after the time was up (%s)\n",
                           StepName(step.load()));
              std::fflush(stderr);
              _exit(1);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// Clicks at the middle of a control, on the child widget under it as the
// window system would deliver it.
void ClickControl(MainPanelDialog* window, int id) {
    const QvDesignRect rect = window->ControlRect(id);
    const QPoint middle((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    QWidget* target = window->childAt(middle);
    if (target == nullptr) {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle);
    } else {
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window, middle));
    }
}

}  // namespace

int RunInstallationCheck() {
    int code = 0;
    QvString path;
    if (QvUiUtil::SanityCheckInstallationAndFolders(&code, &path)) {
        std::puts("qvpanelclick: installation check passed");
        return 0;
    }
    std::fprintf(stderr, "qvpanelclick: installation check failed (%d): %s\n", code, path.GetCStr());
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "installcheck") return RunInstallationCheck();
    if (argc < 2 || argc > 3 || std::string(argv[1]) != "backupnow") {
        std::fputs("usage: qvpanelclick backupnow [SECONDS] | installcheck\n", stderr);
        return 2;
    }
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 60;
    if (seconds <= 0) {
        std::fputs("qvpanelclick: SECONDS must be a positive number\n", stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication* application = QvCreateApplication(argc, argv);

    QvString dataFolder;
    QvFile::GetQvDataDir(&dataFolder);
    const std::string flag = std::string(dataFolder.GetCStr()) + "backup_now_flag.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<Step> step{Step::kWaitingForTheButton};
    Watchdog watchdog(deadline, step);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (std::chrono::steady_clock::now() > deadline) {
            step = Step::kTimedOut;
        }
        MainPanelDialog* window = Panel().mainWindow;
        if (step == Step::kWaitingForTheButton && window != nullptr && window->isVisible() &&
            window->ControlText(kIdBackupNow) == "Backup Now") {
            ClickControl(window, kIdBackupNow);
            if (QvFile::FileExists(flag.c_str())) {
                std::puts("qvpanelclick: pressed Backup Now");
                std::fflush(stdout);
                step = Step::kWaitingForTheService;
            }
        } else if (step == Step::kWaitingForTheService) {
            // Only a flag seen gone was taken: one that could not be looked
            // at is looked at again until the deadline.
            QvFileInfo facts;
            if (QvReadFacts(flag.c_str(), &facts) == QvReadOutcome::kMissing) step = Step::kTaken;
        }
        if (step == Step::kTaken || step == Step::kTimedOut) {
            timer.stop();
            // Every event loop ends, whatever window is open: quit() asks
            // the windows first, and one that will not close refuses it.
            QApplication::exit(0);
        }
    });
    timer.start(100);
    PanelWinMain("", argc, argv);
    delete application;
    if (step != Step::kTaken) {
        std::fputs(step == Step::kTimedOut ? "qvpanelclick: the service did not take the request in time\n"
                                           : "qvpanelclick: the panel ended before its button was pressed\n",
                   stderr);
        return 1;
    }
    return 0;
}
