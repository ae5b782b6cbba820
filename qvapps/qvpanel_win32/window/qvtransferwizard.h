// The transfer wizard: moves the backup state of another computer of the
// account onto this one. It signs the user in (e-mail, then a password with
// an optional six-digit code, or single sign-on in the browser), lists the
// account's other Windows computers, checks that the chosen one can be
// inherited from, asks for its private key when it has one, and runs the
// transfer through the shared transfer driver while its own painted surface
// shows the progress. The network and file work is the driver's; the
// wizard gathers input, calls it in order and turns result codes into pages
// and messages. Its two small sub-dialogs (the old computer's private key,
// the compromised-credentials alert) live beside it.
//
// Everything runs on the interface thread. The transfer blocks that thread;
// the progress callback keeps the window alive by dispatching one waiting
// message per call.
#pragma once

#include <cstdint>
#include <string>

#include "host/qvdialog.h"
#include "qvdialogrules.h"
#include "qvinstalltimeauth.h"

class MainPanelDialog;

inline constexpr int kIdWizardHeader = 1141;
inline constexpr int kIdWizardMessage = 1143;
inline constexpr int kIdWizardWarning = 1144;
inline constexpr int kIdWizardLearnMore = 1153;
inline constexpr int kIdWizardEmailLabel = 1145;
inline constexpr int kIdWizardEmail = 1147;
inline constexpr int kIdWizardPasswordLabel = 1146;
inline constexpr int kIdWizardPassword = 1148;
inline constexpr int kIdWizardCodeHeader = 1186;
inline constexpr int kIdWizardCodeExplanation = 1185;
inline constexpr int kIdWizardCodeLabel = 1184;
inline constexpr int kIdWizardCode = 1158;
inline constexpr int kIdWizardComputersLabel = 1149;
inline constexpr int kIdWizardComputers = 1150;
inline constexpr int kIdWizardProgressLabel = 1151;
inline constexpr int kIdWizardSuccess = 1154;
inline constexpr int kIdWizardRecommended = 1155;
inline constexpr int kIdWizardNext = 1152;

class TransferWizardDialog;

// The wizard's process-wide values.
struct TransferWizardProcess {
    TransferWizardDialog* window = nullptr;
    int step = dialogrules::kStepSignInEmail;
    // Kept between pages, as lower-case hex (the key may be "none").
    std::string email, password, computersXml, privateKey;
    bool transferRunning = false;
    int64_t packageBytes = 0;
    // The sign-in session that lives as long as the program.
    AtInstallTimeAuthQuery auth;
    // The painted progress: the label above the bar, the last stage seen.
    std::string progressLabel, lastStage;
    // The key typed into the old computer's key dialog.
    std::string neededKey;

    void EmptyKeptStrings() { email.clear(), password.clear(), computersXml.clear(), privateKey.clear(); }
};
TransferWizardProcess& TransferWizard();

class TransferWizardDialog : public QvDialog {
public:
    explicit TransferWizardDialog(QWidget* parent = nullptr);
    ~TransferWizardDialog() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnTimer(int id) override;

    void SetTransferWizardStep(int step);
    // The second-factor view (the step stays).
    void ShowSecondFactor();
    // Repaints the transfer page now with the bar at the permille (the
    // progress callback); later repaints keep that permille.
    void PaintProgressNow(int permille);
    int PaintedPermille() const { return permille_; }

private:
    void ApplyThemeColours();
    void NextFromEmail();
    void NextFromPassword();
    void SignIn(const std::string& emailHex, const std::string& passwordHex, const std::string& codeHex);
    void CheckPassword(const std::string& emailHex, const std::string& passwordHex);
    void FillComputerList();
    void StartTransfer();
    void TransferEnded(int result);
    void Message(const char* key, const char* value = nullptr);

    int permille_ = 0;
};

// Opens the wizard modally (the tray command brings an open one to the front).
void OpenTransferWizard(MainPanelDialog* owner);

// Shows exactly the listed controls of the wizard's master list.
void ShowOnlyWizardControls(QvDialog* window, const std::vector<int>& shown);
// The control's text through the panel's shared buffer (at most 2,001 UTF-16
// units), as UTF-8.
void GetDialogItemTextUtf8(const QvDialog* window, int id, std::string* text);
// Reads, trims and hex-encodes a sign-in field; false (and the message
// "error_bad_username_password") when it is not 2 to 50 UTF-8 bytes.
bool ReadSignInFieldAsHex(QvDialog* window, int id, std::string* hex);
// Paints an owner-drawn push button of the panel's dialogs with its text.
void DrawDialogButton(const QvDialog& dialog, const QvDrawItem& item);
// Moves the control to the horizontal middle of its parent's client area.
void CenterControlHorizontally(QWidget* control);

// ---- the surface, the progress callback and the sub-dialogs --------------------

// The whole wizard surface for a step; permille matters only while
// transferring (kStepTransferring).
void PaintTransferWizardSurface(QvDc& dc, const TransferWizardDialog& wizard, int step, int permille);
void PaintTransferLearnMoreLink(QvDc& dc, const std::string& text);
// The progress text between x and right from y, the icon and the bar with
// the fill below it (the transfer page and the rescan dialog).
void PaintPanelProgressBar(QvDc& dc, const std::string& label, int x, int right, int y, int fill);
bool TransferBackupStateProgressCallback(const char* stage, int32_t permille, int64_t millisSinceStart,
                                         int64_t bytesDownloaded, int64_t packageBytes, bool lastRequestOk,
                                         int32_t requestCount, int64_t pieceBytes, int64_t kbitsPerSecond,
                                         const char* note, void* context);

// Dialog 156: the old computer's private key; the typed key goes to
// TransferWizard().neededKey.
class PrivateKeyNeededDialog : public QvDialog {
public:
    explicit PrivateKeyNeededDialog(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};

// Dialog 160: the account's credentials were reported as compromised.
class CompromisedAccountDialog : public QvDialog {
public:
    explicit CompromisedAccountDialog(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
};
