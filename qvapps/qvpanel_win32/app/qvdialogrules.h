// The arithmetic and decisions of the panel's transfer wizard, its key
// dialogs, the Restore Options dialog and the rescan dialog, without a
// window library: which controls a wizard step shows, how a result code
// turns into a page or a message, the progress bars' fill, the free space a
// transfer needs, the rules a private key must meet, the web addresses the
// dialogs open, and the one text buffer through which the panel reads its
// edits (cleared after a key was read). Design units as in qvpanel_rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvpanel_rules.h"

namespace dialogrules {

// ---- the panel's shared edit-text buffer -----------------------------------

// Edits are read through one buffer of 2,002 UTF-16 units (the last one kept
// for the terminator). After a private key passed through it, exactly the
// buffer is cleared, no byte before or after it.
struct PanelTextBuffer {
    static constexpr size_t kUnits = 2002;
    char16_t units[kUnits];
};
PanelTextBuffer& SharedPanelTextBuffer();
// Copies at most kUnits - 1 units of the text and a terminator; returns the
// count copied.
size_t CopyIntoPanelTextBuffer(PanelTextBuffer& buffer, const char16_t* text, size_t count);
// Zeroes every unit of the buffer, in a way the compiler keeps.
void ClearPanelTextBuffer(PanelTextBuffer& buffer);

// ---- texts -------------------------------------------------------------------

// Trims blanks, tabs, carriage returns and line feeds at both ends.
std::string TrimBlanks(const std::string& text);
// Lower-case hexadecimal of the text's bytes.
std::string Hex(const std::string& text);
// A sign-in field (after trimming) is accepted with 2 to 50 UTF-8 bytes:
// its hex text of 4 to 100 characters.
bool SignInHexAcceptable(const std::string& hex);
// The second-factor code as sent: the trimmed code, or "none" when it is
// shorter than 6 characters.
std::string SecondFactorCode(const std::string& typed);
// An attribute counts as true when it begins with "t" in either case.
bool BeginsWithT(const std::string& value);
// A platform is listed when it contains "win" in any letter case.
bool PlatformIsWindows(const std::string& platform);
// A computer's name in the list: UTF-16 names over 35 units keep their
// first 34 and get "..." (widened is then set).
std::u16string ListedComputerName(const std::u16string& name, bool* widened);
// The reason placed in "Inherit_BackupStateDoesNotSupportTransfer".
std::string NotSupportedReason(bool present, const std::string& value);

// ---- the transfer wizard -------------------------------------------------------

inline constexpr int kStepSignInEmail = 1;
inline constexpr int kStepChooseComputer = 2;
inline constexpr int kStepTransferring = 3;
inline constexpr int kStepSuccess = 4;
inline constexpr int kStepSignInPassword = 5;

// Every control the wizard shows or hides, in order.
const std::vector<int>& WizardMasterControls();
// The controls a step shows (none for an unknown step).
const std::vector<int>& WizardStepControls(int step);
// The second-factor view's controls.
const std::vector<int>& WizardSecondFactorControls();

// What the wizard does with the sign-in result.
enum class SignInAction {
    kListComputers,     // 1
    kConnectionError,   // 4, 5, 9
    kCheckPassword,     // 6
    kAskSecondFactor,   // 7
    kBadSecondFactor,   // 8
    kKnownFailure,      // 0, 2, 3, 10, 11
    kUnexpected,        // any other
};
SignInAction SignInResultAction(int result);

// What the wizard does with the transfer result.
struct TransferOutcome {
    bool success = false;
    bool checkFreeSpace = false;  // result 3
    bool unexplained = false;     // logged as "unexplained_inheritResult"
    bool unhandled = false;       // logged as an unhandled error
    std::string detail;           // appended to the result in the log
    std::string messageKey;       // shown unless success or free-space check
};
TransferOutcome TransferResultOutcome(int result);

// The megabytes a package needs: bytes x 15 / 1,048,576 (rounded down) + 50.
int64_t TransferMegabytesNeeded(int64_t packageBytes);
// After result 3: true when the free space is known to be short (at least
// 50 MB free but below the need); the wizard then stays on its empty page.
bool TransferSpaceIsShort(int64_t freeMegabytes, int64_t packageBytes);

// The filled bar's width in design units for a permille: 2 x (permille / 10),
// at least 2 and at most 200.
int TransferBarFill(int permille);
// The interface-text key of a stage's text ("" for none).
const char* TransferStageTextKey(const char* stage);

// The help page of the transfer: site + locale + "/" (unless "en_us") +
// "help-transfer-backup-win.html".
std::string TransferHelpUrl(const std::string& site, const std::string& locale);
// The help-centre article on compromised credentials.
std::string CompromisedHelpUrl(const std::string& helpCentre, const std::string& dashLocale);

// ---- the rescan dialog -----------------------------------------------------------

inline constexpr int64_t kRescanEndedMillis = 86400000;
// The filled bar's width in design units from the elapsed milliseconds.
int RescanBarFill(int64_t elapsedMillis);

// ---- the Restore Options dialog --------------------------------------------------

// The extra width in design units by interface language index.
int RestoreExtraWidth(int languageIndex);
// The first of the rectangles (device pixels) whose interior (edges
// excluded) holds the point; -1 when none does.
int HitTestInterior(const std::vector<panelrules::Rect>& rects, panelrules::Point point);
// The account site's sign-in address leading to this computer's restore page.
std::string RestoreSignInUrl(const std::string& accountSite, const std::string& encodedEmail,
                             const std::string& hguid, const std::string& locale);
std::string RestoreMobileUrl(const std::string& site);
std::string RestoreClientCommand(const std::string& installFolder, const std::string& locale);

// ---- the private key dialog --------------------------------------------------------

enum class KeyCheck {
    kAccepted,
    kMismatch,         // "PrivateEncryptionKey_NewPrivateKeysDoNotMatch"
    kEnterNewKey,      // "PrivateEncryptionKey_EnterNewPrivateKey"
    kTooLong,          // "PrivateEncryptionKey_KeyIsTooLong"
    kControlCharacter, // "PrivateEncryptionKey_KeyContainsForbiddenCharacters"
    kNotAscii,         // the same message
};
// The checks of OK in order: the trimmed new key, the untrimmed repetition
// and its length in UTF-16 units.
KeyCheck CheckNewPrivateKey(bool userHasKey, const std::string& newKey, const std::string& repetition,
                            size_t repetitionUnits);
const char* KeyCheckMessage(KeyCheck check);
// The key typed when a transfer asks for the old computer's key: too long
// over 50 UTF-16 units; accepted empty or without control characters.
enum class NeededKeyCheck { kAccepted, kTooLong, kForbidden };
NeededKeyCheck CheckNeededPrivateKey(const std::string& trimmedKey, size_t typedUnits);

}  // namespace dialogrules
