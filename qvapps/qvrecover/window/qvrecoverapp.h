// CqvrecoverApp: the restore client's start and end. The whole interface
// runs inside one modal dialog, the wizard frame; InitInstance shows it and
// returns, and ExitInstance tidies up.
//
// One copy per user: the first start takes the instance mutex; a second
// start finds the running wizard through the registered message (answered
// within 200 ms), hands it its command line (cut to 259 UTF-16 units) and
// ends. "-quit" without a running copy only removes a configuration file
// that its own shut-down creates.
#pragma once

#include <memory>
#include <string>

#include "app/qvrecoverapp_rules.h"
#include "events/restapieventobserver.h"
#include "qvnamedevent.h"
#include "qvrecoverwindows.h"
#include "texts/uilanguage.h"

class CMasterDlg;

class CqvrecoverApp {
public:
    CqvrecoverApp();
    virtual ~CqvrecoverApp();

    // Runs the program for its command line (the whole Windows command
    // line, program name first); returns when it ends.
    bool InitInstance(const std::string& commandLine);
    int ExitInstance();

    // True when another copy took over the command line.
    bool ForwardToRunningInstance(const std::string& commandLine);
    // The client's folders get their access rights.
    void EnsureClientFolderAcls();

    RestApiEventObserver& Observer() { return observer_; }
    CMasterDlg* Frame() const { return frame_; }

private:
    RestApiEventObserver observer_;
    QtEventWindowPoster poster_;
    LocaleMonitor localeMonitor_;
    qvhost::QvNamedMutex instanceMutex_;
    bool removeConfiguration_ = false;
    bool contextStarted_ = false;
    CMasterDlg* frame_ = nullptr;
};

// The application object (made by main before anything else).
CqvrecoverApp* GetRecoverApp();
void SetRecoverApp(CqvrecoverApp* app);

// "qvrecover.cfg" in the restore folder.
std::u16string GetConfigFilePath();

// The program: runs the restore client for its Windows command line
// (program name first) in the running QApplication, and returns its exit
// code when its window closed.
int RecoverWinMain(const std::string& commandLine);
