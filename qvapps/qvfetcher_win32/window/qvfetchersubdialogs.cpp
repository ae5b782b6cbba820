/*
 * Runs three modal dialogs around the sign-in. Each builds its controls from a template in the
 * constructor, fills in the translated texts or current values in OnInitDialog, and reacts to
 * control ids in OnCommand until EndDialog closes it. Besides the end code, results leave through
 * shared data: the address dialog sets the two global addresses, and the code dialog writes the
 * collected code and a renewed token into FetcherState().
 */
#include "qvfetchersubdialogs.h"

#include <QComboBox>
#include <QLabel>

#include "controls/qvmessagebox.h"
#include "log/qvlog.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "qvhttp.h"
#include "startup/qvdatacenterenvironments.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

// ---- data-centre address ------------------------------------------------------

FetcherDataCentreDialog::FetcherDataCentreDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(QvTemplate{
        230, 90, "Enter Quorvane Url",
        {
            {kIdDataCentreLabel, QvControlKind::kLabel, 7, 9, 50, 10, 0, "Data Center:"},
            {kIdEnvironmentList, QvControlKind::kComboBox, 60, 7, 163, 60, 0, ""},
            {kIdUrlLabel, QvControlKind::kLabel, 7, 29, 50, 10, 0, "URL:"},
            {kIdDataCentreUrl, QvControlKind::kEdit, 60, 27, 163, 13, 0, ""},
            {kIdApiUrlLabel, QvControlKind::kLabel, 7, 49, 50, 10, 0, "API URL:"},
            {kIdApiUrl, QvControlKind::kEdit, 60, 47, 163, 13, 0, ""},
            {IDOK, QvControlKind::kPushButton, 173, 69, 50, 14, kStyleDefault, "OK"},
        }});
    SetColours(Qt::white, Qt::black);
}

bool FetcherDataCentreDialog::OnInitDialog() {
    SetControlText(IDOK, qvfetch::Text("ok_button_text"));
    if (auto* list = qobject_cast<QComboBox*>(Control(kIdEnvironmentList))) {
        // The first item added to an empty combo box becomes current and signals a change.
        // Blocking the signals keeps the filling of the list from being taken for a user's choice.
        const QSignalBlocker quiet(list);
        for (const DataCenterEnvironment& environment : kQvDataCenterEnvironments)
            list->addItem(QString::fromUtf8(environment.name));
        list->setCurrentIndex(0);
    }
    // The edits show the addresses in use, while the list starts at row 0 whatever they are, so
    // the two need not match until a row is picked.
    SetControlText(kIdDataCentreUrl, global_currentDataCenterUrl.GetCStr());
    SetControlText(kIdApiUrl, global_currentFirstTouchApiServerUrl.GetCStr());
    return true;
}

void FetcherDataCentreDialog::OnCommand(int id, int code) {
    if (id == kIdEnvironmentList && code == kCbnSelChange) {
        auto* list = qobject_cast<QComboBox*>(Control(kIdEnvironmentList));
        int row = list != nullptr ? list->currentIndex() : 0;
        // A combo box without a selection reports -1, which would index before the table; row 0
        // stands in for it.
        if (row < 0 || row >= kQvDataCenterEnvironmentCount)
            row = 0;
        // Picking a row fills in the edits and nothing more, so the user can still change the
        // texts before OK.
        SetControlText(kIdDataCentreUrl, kQvDataCenterEnvironments[row].dataCenterUrl);
        SetControlText(kIdApiUrl, kQvDataCenterEnvironments[row].firstTouchApiServerUrl);
    } else if (id == IDOK) {
        // Typed texts are UTF-8 already; a text that is not would fall back to Production's.
        const std::string url = FetcherTypedText(*this, kIdDataCentreUrl);
        const std::string api = FetcherTypedText(*this, kIdApiUrl);
        // The globals change here, on OK, and not while picking or typing, so closing the dialog
        // by IDCANCEL leaves the addresses as they were.
        global_currentDataCenterUrl.Set(url.c_str());
        global_currentFirstTouchApiServerUrl.Set(api.c_str());
        QvLogPrintf("Data center url has been set to: %s", url.c_str());
        QvLogPrintf("FirstTouchApiServer url has been set to: %s", api.c_str());
        EndDialog(IDOK);
    } else if (id == IDCANCEL) {
        EndDialog(IDCANCEL);
    }
}

// ---- verification code --------------------------------------------------------

FetcherCodeDialog::FetcherCodeDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(QvTemplate{
        240, 92, "Enter Phone Verify Code",
        {
            {kIdCodeInstruction, QvControlKind::kLabel, 7, 7, 226, 30, 0, ""},
            {kIdCodeLabel, QvControlKind::kLabel, 7, 46, 60, 10, 0, ""},
            {kIdCode, QvControlKind::kEdit, 70, 44, 80, 13, 0, ""},
            {kIdResendCode, QvControlKind::kPushButton, 7, 71, 80, 14, 0, ""},
            {IDOK, QvControlKind::kPushButton, 183, 71, 50, 14, kStyleDefault, ""},
        }});
    SetColours(Qt::white, Qt::black);
}

bool FetcherCodeDialog::OnInitDialog() {
    // Cleared at the start, so that a dialog closed without a code leaves an empty string and not
    // the code of an earlier attempt.
    FetcherState().collectedCode.clear();
    SetControlText(IDOK, qvfetch::Text("ok_button_text"));
    SetControlText(kIdResendCode, qvfetch::Text("resend_verify_code_to_phone"));
    SetControlText(kIdCodeInstruction, qvfetch::Text("enter_6_digit_verify_code"));
    SetControlText(kIdCodeLabel, qvfetch::Text("enter_code"));
    // A text-message code can be sent again; a time-based one cannot.
    ShowControl(kIdResendCode, !FetcherState().timeBasedCode);
    if (QWidget* edit = Control(kIdCode))
        edit->setFocus();
    // False, in the Win32 manner, because the focus has already been placed on the code box.
    return false;
}

void FetcherCodeDialog::OnCommand(int id, int /*code*/) {
    FetcherWindowState& state = FetcherState();
    if (id == IDOK) {
        state.collectedCode = FetcherTypedText(*this, kIdCode);
        // A code that is not acceptable is removed from the shared state before the message
        // appears, and the dialog stays open with an empty box for another try. So the end code 1
        // comes with a code that passed this check.
        if (!qvfetch::CodeIsAcceptable(state.collectedCode)) {
            state.collectedCode.clear();
            QvMessageBox::Show(this, qvfetch::Text("Error"),
                               qvfetch::MessageText("verify_codes_are_exactly_6_digits", nullptr), MB_OK | MB_ICONERROR);
            SetControlText(kIdCode, "");
            return;
        }
        EndDialog(1);
    } else if (id == IDCANCEL) {
        QvLog("Closing the second factor dialog box without accepting a value; The user closed it");
        EndDialog(2);
    } else if (id == kIdResendCode) {
        state.collectedCode.clear();
        QvLog("User clicked \"Resend Code\" button, triggering api/restoreinfo to get new verify code now.");
        const QvString hexEmail(state.hexEmail.c_str());
        // The reply goes into a separate string because the request still reads the old token from
        // the state. The new token then replaces it, and a further resend starts from that one.
        QvString token;
        QvHttp::QvResendSMS(state.signInApiUrl.c_str(), state.authToken.c_str(), &hexEmail, &token);
        state.authToken = token.GetCStr();  // empty after a failed resend
        QvLogPrintf("After triggering api/restoreinfo to get new verify code with hexEncodedEmailAddr=%s",
                    state.hexEmail.c_str());
    }
}

// ---- compromised password -----------------------------------------------------

FetcherSignInAlertDialog::FetcherSignInAlertDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(QvTemplate{
        200, 130, "Quorvane Sign-In Alert",
        {
            {kIdAlertPicture, QvControlKind::kPicture, 40, 5, 120, 30, 0, ""},
            {kIdAlertText, QvControlKind::kLabel, 10, 40, 180, 60, kStyleCentre, ""},
            {IDOK, QvControlKind::kPushButton, 38, 108, 60, 14, kStyleDefault, ""},
            {IDCANCEL, QvControlKind::kPushButton, 102, 108, 60, 14, 0, ""},
        }});
    SetColours(Qt::white, Qt::black);
}

bool FetcherSignInAlertDialog::OnInitDialog() {
    SetControlText(IDOK, qvfetch::Text("learn_more"));
    SetControlText(IDCANCEL, qvfetch::Text("close_but_text"));
    // The label holds the warning, an empty line, and then the reset advice and the account
    // sentence joined by a space.
    SetControlText(kIdAlertText, qvfetch::Text("compromised_password_warning") + "\r\n\r\n" +
                                     qvfetch::Text("compromised_password_reset") + " " +
                                     qvfetch::Text("compromised_account_email"));
    // Setting the property by its name works on the plain QWidget pointer, without a cast to
    // QLabel. Without wrapping, the long sentences would run past the label's edge.
    if (QWidget* text = Control(kIdAlertText))
        text->setProperty("wordWrap", true);
    // The alert's picture (160 x 52), centred over the text.
    if (auto* picture = qobject_cast<QLabel*>(Control(kIdAlertPicture))) {
        // This geometry replaces the one from the template. In a dialog 400 wide, the picture 160
        // wide starts at (400 - 160) / 2 = 120.
        const QSize size(qvskin::kFetcherAlertWidth, qvskin::kFetcherAlertHeight);
        picture->setGeometry((width() - size.width()) / 2, 6, size.width(), size.height());
        // The pixmap is asked for at the screen's pixel ratio, so it is sharp there and still
        // fills 160 x 52. If the picture is missing the pixmap is null and the label stays empty.
        picture->setPixmap(FetcherSkinPixmap(FetcherSkin::kAlert, devicePixelRatioF()));
    }
    return true;
}

void FetcherSignInAlertDialog::OnCommand(int id, int /*code*/) {
    if (id != IDOK && id != IDCANCEL)
        return;
    // The dialog ends first, with the id as its result, and the help page opens afterwards, so the
    // caller can tell Learn More from Close.
    EndDialog(id);
    if (id == IDOK)
        QvSystem::ShellOpen(qvfetch::CompromisedHelpUrl(FetcherHelpSite(), QvSystem::GetUiLocale(true)).c_str());
}
