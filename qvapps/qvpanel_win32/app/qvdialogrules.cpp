/*
 * Answers the dialogs' questions from plain values: a result code becomes an action or a message
 * key, progress becomes a bar width, and typed text becomes a verdict or part of an address. The
 * functions keep no state between calls except the one static text buffer, which
 * CopyIntoPanelTextBuffer fills and the caller must have wiped by ClearPanelTextBuffer after a
 * key. A transfer result with checkFreeSpace set leads on to TransferSpaceIsShort, and a KeyCheck
 * leads on to KeyCheckMessage. Codes, stages and steps that are not listed have a defined answer
 * instead of failing.
 */
#include "qvdialogrules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qvstatusfacts.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace dialogrules {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

PanelTextBuffer& SharedPanelTextBuffer() {
    // One buffer for the whole process and no lock, so each read of an edit overwrites the one
    // before.
    static PanelTextBuffer buffer{};
    return buffer;
}

size_t CopyIntoPanelTextBuffer(PanelTextBuffer& buffer, const char16_t* text, size_t count) {
    // Leaves room for the terminator: of 2,012 units, 2,001 are copied and the zero goes to index
    // 2,001. Units behind a shorter text keep their old content.
    count = std::min(count, PanelTextBuffer::kUnits - 1);
    std::copy_n(text, count, buffer.units);
    buffer.units[count] = 0;
    return count;
}

void ClearPanelTextBuffer(PanelTextBuffer& buffer) {
    // Through a volatile pointer, so the stores are not dropped as dead.
    volatile char16_t* units = buffer.units;
    // Runs over the whole buffer and not just to the terminator, since the tail of a longer,
    // earlier text may lie behind it.
    for (size_t i = 0; i < PanelTextBuffer::kUnits; ++i) units[i] = 0;
}

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone must leave here, because substr with npos as its start would throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

bool SignInHexAcceptable(const std::string& hex) { return hex.size() >= 4 && hex.size() <= 100; }

std::string SecondFactorCode(const std::string& typed) {
    const std::string code = TrimBlanks(typed);
    return code.size() < 6 ? "none" : code;
}

bool BeginsWithT(const std::string& value) { return !value.empty() && (value[0] == 't' || value[0] == 'T'); }

bool PlatformIsWindows(const std::string& platform) { return Lower(platform).find("win") != std::string::npos; }

std::u16string ListedComputerName(const std::u16string& name, bool* widened) {
    if (name.size() <= 35) return name;
    // The flag is set but not cleared, so one flag can collect the answer over a whole list. A
    // name of 36 units becomes 34 + 3 = 37.
    if (widened != nullptr) *widened = true;
    return name.substr(0, 34) + u"...";
}

std::string NotSupportedReason(bool present, const std::string& value) {
    if (!present) return "Unknown_Reason_2";
    // A present but empty value is returned as it is, so the reason may be empty.
    return value == "none" ? "Unknown_Reason_1" : value;
}

// The step lists below take their ids from this one. An id added to a step must be added here as
// well.
const std::vector<int>& WizardMasterControls() {
    static const std::vector<int> master = {1145, 1147, 1146, 1148, 1153, 1184, 1158, 1186, 1185, 1149,
                                            1150, 1151, 1154, 1155, 1141, 1143, 1144, 1152, 2};
    return master;
}

const std::vector<int>& WizardStepControls(int step) {
    // Static, so that the reference returned for an unknown step stays valid.
    static const std::vector<int> none;
    // Indexed by step - 1. The empty third list is the transferring page, and the fifth is the
    // first plus 1146 and 1148.
    static const std::vector<int> steps[] = {
        {1145, 1147, 1141, 1143, 1144, 1153, 1152, 2},
        {1149, 1150, 1141, 1143, 1144, 1153, 1152, 2},
        {},
        {1154, 1155, 1152},
        {1145, 1147, 1146, 1148, 1141, 1143, 1144, 1153, 1152, 2},
    };
    return step >= 1 && step <= 5 ? steps[step - 1] : none;
}

const std::vector<int>& WizardSecondFactorControls() {
    static const std::vector<int> controls = {1184, 1158, 1185, 1186, 1141, 1143, 1144, 1153, 1152, 2};
    return controls;
}

SignInAction SignInResultAction(int result) {
    switch (result) {
        case 1: return SignInAction::kListComputers;
        case 4: case 5: case 9: return SignInAction::kConnectionError;
        case 6: return SignInAction::kCheckPassword;
        case 7: return SignInAction::kAskSecondFactor;
        case 8: return SignInAction::kBadSecondFactor;
        case 0: case 2: case 3: case 10: case 11: return SignInAction::kKnownFailure;
        default: return SignInAction::kUnexpected;
    }
}

TransferOutcome TransferResultOutcome(int result) {
    TransferOutcome outcome;
    switch (result) {
        case 1:
        case 13:  // committed; the engine ties the volumes left untied at its next start
            outcome.success = true;
            break;
        case 3:
            // No messageKey here: the free-space check decides what the wizard does next.
            outcome.checkFreeSpace = true;
            outcome.detail = ", not_enough_free_space, ibs_of_num_bytes=";
            break;
        case 4: case 5:
            outcome.detail = ", could_not_contact_datacenter";
            outcome.messageKey = "error_connection_dropped";
            break;
        case 6:
            outcome.detail = ", BAD USERNAME_PASSWORD_UNUSUAL_PARTWAY";
            outcome.messageKey = "error_bad_username_password";
            break;
        case 7:
            // The same log detail as result 6; the message key differs, as here the encryption key
            // was wrong and not the password.
            outcome.detail = ", BAD USERNAME_PASSWORD_UNUSUAL_PARTWAY";
            outcome.messageKey = "error_incorrect_private_encryption_key";
            break;
        case 8:
            outcome.detail = ", BAD HGUID_FROM_DATACENTER - very unusual";
            outcome.messageKey = "error_general";
            break;
        case 0: case 2: case 9: case 10: case 11:
            outcome.unexplained = true;
            outcome.messageKey = "error_general";
            break;
        default:
            outcome.unhandled = true;
            outcome.detail = ", UNHANDLED_ERROR_ERROR - should not occur";
            outcome.messageKey = "error_general";
            break;
    }
    return outcome;
}

// Multiplies before dividing to keep precision: 10,000,000,000 bytes x 15 / 1,048,576 gives
// 143,051, and with the 50 added 143,101. The product fits 64 bits up to about 6 x 10^17 bytes.
int64_t TransferMegabytesNeeded(int64_t packageBytes) { return packageBytes * 15 / 1048576 + 50; }

bool TransferSpaceIsShort(int64_t freeMegabytes, int64_t packageBytes) {
    // Less than 50 MB, including a negative value for unknown, gives false, so the caller can't
    // take false to mean that there is enough room.
    return freeMegabytes >= 50 && freeMegabytes < TransferMegabytesNeeded(packageBytes);
}

// The division comes first, so the bar moves in steps of 2 units for each full 10 permille: 505
// gives 50 and a width of 100.
int TransferBarFill(int permille) { return std::clamp(2 * (permille / 10), 2, 200); }

const char* TransferStageTextKey(const char* stage) {
    // strcmp must not get a null pointer.
    if (stage == nullptr) return "";
    static const struct {
        const char* stage;
        const char* key;
    } kStages[] = {
        {"tbs_begin_tbs", "Inherit_Begin"},
        {"tbs_downloading", "Inherit_Downloading"},
        {"tbs_unpacking", "Inherit_Unpacking"},
        {"tbs_prep_for_files_swap", "Inherit_UpdatingFiles"},
        {"tbs_kickoff_files_swap", "Inherit_UpdatingFiles"},
        {"tbs_swapping_files", "Inherit_UpdatingFiles"},
        {"tbs_finished_files_swap", "Inherit_UpdatingFiles"},
        {"tbs_after_files_swap", "Inherit_UpdatingFiles"},
        {"tbs_drive_scan", "DialogMsg_RescanningHardDrivesTitle"},
    };
    for (const auto& entry : kStages) {
        if (std::strcmp(entry.stage, stage) == 0) return entry.key;
    }
    return "";
}

std::string TransferHelpUrl(const std::string& site, const std::string& locale) {
    // The locale is compared in lower case but inserted as given. The site must end with a slash,
    // as none is added.
    return site + (Lower(locale) == "en_us" ? "" : locale + "/") + "help-transfer-backup-win.html";
}

std::string CompromisedHelpUrl(const std::string& helpCentre, const std::string& dashLocale) {
    return helpCentre + "hc/" + Lower(dashLocale) + "/articles/360016436774";
}

// The pieces join without a jump: at 30 seconds 2 x 30 + 2 and 30 + 32 are both 62, at 120 seconds
// the width is 152, and at 238 it is 118 x 45 / 120 + 152 = 196. There it stays until
// kRescanEndedMillis, so the bar does not look full before the end.
int RescanBarFill(int64_t elapsedMillis) {
    if (elapsedMillis >= kRescanEndedMillis) return 200;
    const int64_t s = elapsedMillis / 1000;
    if (s < 1) return 2;
    if (s < 30) return static_cast<int>(2 * s + 2);
    if (s < 120) return static_cast<int>(s + 32);
    if (s < 239) return static_cast<int>((s - 120) * 45 / 120 + 152);
    return 196;
}

int RestoreExtraWidth(int languageIndex) {
    // The cases are positions in the list of interface languages; a new order there would give the
    // widths to the wrong languages.
    switch (languageIndex) {
        case 1: case 7: return 40;
        case 5: case 9: return 120;
        case 6: return 100;
        case 10: return 60;
        default: return 0;
    }
}

int HitTestInterior(const std::vector<panelrules::Rect>& rects, panelrules::Point point) {
    for (size_t i = 0; i < rects.size(); ++i) {
        const panelrules::Rect& r = rects[i];
        // Strict comparisons leave out all four edges, so an empty rectangle is never hit. Where
        // areas overlap, the lower index wins.
        if (point.x > r.left && point.x < r.right && point.y > r.top && point.y < r.bottom) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string RestoreSignInUrl(const std::string& accountSite, const std::string& encodedEmail,
                             const std::string& hguid, const std::string& locale) {
    // Nothing is encoded here; the email must arrive percent-encoded, as in "ann%40x.com".
    return accountSite + "user_signin.htm?email=" + encodedEmail + "&hopto=user_restore.htm" + "&hguid=" + hguid +
           "&locale=" + locale;
}

std::string RestoreMobileUrl(const std::string& site) {
    return site + "mobile.html?utm_source=Windows&utm_medium=Client&utm_campaign=website&utm_content=restore";
}

std::string RestoreClientCommand(const std::string& installFolder, const std::string& locale) {
    // The quotes keep a folder with blanks in one piece. The folder must end with a backslash.
    return "\"" + installFolder + "qvrecover.exe\" -l " + locale;
}

KeyCheck CheckNewPrivateKey(bool userHasKey, const std::string& newKey, const std::string& repetition,
                            size_t repetitionUnits) {
    // First, so that repetitionUnits stands for both texts in the checks below. A trailing blank
    // in the repetition is enough for a mismatch.
    if (newKey != repetition) return KeyCheck::kMismatch;
    // With a key already set, an empty pair passes and means that the key is removed.
    if (!userHasKey && newKey.empty()) return KeyCheck::kEnterNewKey;
    if (repetitionUnits > 50) return KeyCheck::kTooLong;
    if (!newKey.empty()) {
        for (unsigned char byte : newKey) {
            // Goes by the string's size and so also finds a zero byte, at which the c_str() check
            // below would stop.
            if (byte < 32 || byte == 127) return KeyCheck::kControlCharacter;
        }
        if (!IsPrintableAscii(newKey.c_str())) return KeyCheck::kNotAscii;
    }
    return KeyCheck::kAccepted;
}

const char* KeyCheckMessage(KeyCheck check) {
    switch (check) {
        case KeyCheck::kMismatch: return "PrivateEncryptionKey_NewPrivateKeysDoNotMatch";
        case KeyCheck::kEnterNewKey: return "PrivateEncryptionKey_EnterNewPrivateKey";
        case KeyCheck::kTooLong: return "PrivateEncryptionKey_KeyIsTooLong";
        case KeyCheck::kControlCharacter:
        case KeyCheck::kNotAscii: return "PrivateEncryptionKey_KeyContainsForbiddenCharacters";
        case KeyCheck::kAccepted: break;
    }
    return "";
}

NeededKeyCheck CheckNeededPrivateKey(const std::string& trimmedKey, size_t typedUnits) {
    // Counts what was typed before trimming: 48 letters and 3 blanks make 51 units and are too
    // long.
    if (typedUnits > 50) return NeededKeyCheck::kTooLong;
    if (trimmedKey.empty()) return NeededKeyCheck::kAccepted;
    const QvString key(trimmedKey.c_str());
    return PrivateKeyTextIsAcceptable(&key) ? NeededKeyCheck::kAccepted : NeededKeyCheck::kForbidden;
}

}  // namespace dialogrules
