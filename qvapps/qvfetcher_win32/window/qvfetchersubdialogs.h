// The small modal dialogs of the downloader's sign-in: the data-centre
// address dialog (a hidden Ctrl- or Alt-click), the verification-code
// dialog with its Resend Code button, and the alert for a password known
// to be compromised.
#pragma once

#include "host/qvdialog.h"

// Control ids.
inline constexpr int kIdDataCentreLabel = 1028;
inline constexpr int kIdEnvironmentList = 1030;
inline constexpr int kIdUrlLabel = 1033;
inline constexpr int kIdDataCentreUrl = 1027;
inline constexpr int kIdApiUrlLabel = 1034;
inline constexpr int kIdApiUrl = 1032;
inline constexpr int kIdCodeInstruction = 1022;
inline constexpr int kIdCodeLabel = 1023;
inline constexpr int kIdCode = 1024;
inline constexpr int kIdResendCode = 4;
inline constexpr int kIdAlertPicture = 1029;
inline constexpr int kIdAlertText = 1035;

// Dialog 132: switches the current data-centre and first-touch API
// addresses to a built-in environment or to typed ones, for the rest of
// the run.
class FetcherDataCentreDialog : public QvDialog {
public:
    explicit FetcherDataCentreDialog(QWidget* parent);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};

// Dialog 131: collects the six-character second-factor code (into the
// window state's collected code); ends with 1 for a code, 2 when closed.
class FetcherCodeDialog : public QvDialog {
public:
    explicit FetcherCodeDialog(QWidget* parent);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};

// Dialog 134: the password is known to be compromised; Learn More opens
// the help article.
class FetcherSignInAlertDialog : public QvDialog {
public:
    explicit FetcherSignInAlertDialog(QWidget* parent);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};
