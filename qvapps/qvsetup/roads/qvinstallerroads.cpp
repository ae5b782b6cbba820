/*
 * Carries out an installation request, from the masked log line and the administrator check to the
 * installed files. DoInstallFromDirectory picks one road: the registered window, or without a
 * window account creation, sign-in or reinstallation. The account roads question the data centre,
 * check the credentials, create an identity, register the host and then install the files; a host
 * that already has an account may skip to the files on the combined create-or-sign-in road. The
 * roads without a window share the second-touch address behind Installer_SecondTouchCaUrl(), which
 * must be filled before a host is registered.
 */
#include "roads/qvinstallerroads.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "accounts/qvinstalleraccounts.h"
#include "entry/qvinstallercommandline.h"
#include "files/qvfile.h"
#include "text/qvstringvector.h"
#include "identity/qvinstalleridentity.h"
#include "install/qvinstallerinstall.h"
#include "log/qvlog.h"
#include "qvinstalltimeauth.h"
#include "removal/qvinstallerremoval.h"
#include "roads/qvinstallerpassword.h"
#include "roads/qvinstallersuppress.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

namespace {

// A shorter second-touch address counts as not known. Only the length is judged, not the form of
// the text.
constexpr int kUsableAddressLength = 10;

// Null until Installer_SetWindowRoad is called; DoInstallFromDirectory tests it before WindowRoad
// calls through it.
bool (*g_windowRoad)(const char*) = nullptr;

// Deletes what earlier runs left in the temporary folder: every entry whose
// name begins with "qvi" and ends with "dir".
void RemoveEarlierInstallFilesFolders() {
    QvString temp;
    QvFile::GetTempDir(&temp);
    // Entries are read as folder, one separator, name, so the folder must not end in a separator
    // itself. "C:\Windows\Temp" has 15 characters, which puts the name at index 16.
    while (temp.EndsWith("\\") || temp.EndsWith("/")) {
        temp = temp.Substring(0, temp.GetLength() - 1);
    }
    QvStringVector names;
    // A folder that cannot be listed is left as it is; the clean-up does not affect the result of
    // the installation.
    if (!QvFile::GetListOfFilesInDir(&temp, &names)) {
        return;
    }
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        const QvString* entry = names.GetAt(i);
        if (entry == nullptr || entry->GetLength() <= temp.GetLength() + 1) {
            continue;
        }
        const std::string name = entry->GetCStr() + temp.GetLength() + 1;
        // Six characters are "qvi" and "dir" with nothing between them. "qvifilesdir" is deleted,
        // while "qvifiles.txt" stays.
        if (name.rfind("qvi", 0) == 0 && name.size() >= 6 &&
            name.compare(name.size() - 3, 3, "dir") == 0) {
            QvBestEffort(QvFile::DeleteDirectoryRecursively(entry->GetCStr()),
                         "clean-up; what stays only takes space");
        }
    }
}

// Needs a registered window road. The clean-up follows both success and failure, but has to wait
// until the road has returned, since the folder it installs from may itself match the pattern.
bool WindowRoad(const InstallRequest& request) {
    const bool result = g_windowRoad(request.installFilesFolder.c_str());
    RemoveEarlierInstallFilesFolders();
    if (!result) {
        QvLog("install was not successful");
    }
    QvLog("Leaving DoInstallFromDirectory");
    return result;
}

// The constant false lets a caller log, report and leave in a single return statement.
bool Fail(const std::string& text) {
    QvLog(text.c_str());
    fprintf(stderr, "%s\n", text.c_str());
    return false;
}

// The installation of the files; a failure is told on standard error, with
// what of the earlier suite stays stopped.
bool InstallFiles(const char* folder, const char* email, bool msi) {
    if (Installer_SilentlyInstallAllFiles(folder, email, msi)) {
        return true;
    }
    // An empty answer makes the message end in "back and running"; otherwise the text of what
    // stays stopped follows after a colon.
    const std::string still = Installer_WhatStaysStoppedAfterFailedInstall();
    Fail(
        "ERROR: the installation of the files did not go through, the earlier installation is "
        "back" +
        (still.empty() ? std::string(" and running") : ": " + still));
    return false;
}

// The first question of the account roads: the first-touch address, and
// what the data centre knows of this computer. False (the failure written)
// unless it answered.
bool AskTheDataCentreAboutThisComputer(const char* folder, const char* option, QvString* firstTouch,
                                       QvString* secondTouch, const char* marker = nullptr) {
    // The caller gets the first-touch address back and uses it again for its credential check.
    Installer_GetFirstTouchCaUrl(folder, firstTouch);
    const int contact =
        Installer_ContactDatacenterAskForEmailAddr(folder, firstTouch->GetCStr(), secondTouch);
    // Logged before the answer is judged, so the marker is in the log even when the contact
    // failed.
    if (marker != nullptr) {
        QvLog(marker);
    }
    if (contact != 1) {
        return Fail(std::string("ERROR: -nogui ") + option +
                    " failed on Installer_ContactDatacenterAskForEmailAddr, retCode=" +
                    std::to_string(contact));
    }
    return true;
}

// The password-safety question: false (and the failure written) when the
// data centre knows the credentials to be compromised; any other answer
// but acceptance is only logged.
bool PasswordIsSafe(const std::string& filesFolder, const std::string& email,
                    const std::string& password, const char* road) {
    // The email address travels hex-encoded in the query, and the password is handed to Run
    // separately. The road's name appears only in the warning.
    AtInstallTimeAuthQuery query;
    QvUtil::HexEncode(email.c_str(), static_cast<int>(email.size()), &query.hexEmail);
    const int answer = query.Run(password.c_str(), filesFolder.c_str());
    if (answer == AtInstallTimeAuthQuery::kCompromised) {
        return Fail("ERROR: Fail on validation of compromised credentials");
    }
    if (answer != AtInstallTimeAuthQuery::kAccepted) {
        QvLogPrintf("Warning : %s account password Ping failed with code: %d", road, answer);
    }
    return true;
}

// The second-touch address is taken only while none is known, and only a
// whole one.
void OfferSecondTouch(const QvString& address) {
    // With nothing known, an offered address of 23 characters is taken; once one of 10 or more is
    // known, a later offer changes nothing. The offered one must be longer than 10.
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength &&
        address.GetLength() > kUsableAddressLength) {
        Installer_SecondTouchCaUrl().Set(&address);
    }
}

// Both an empty value and the exact word "none" mean that the host has no account.
bool HasKnownEmail() {
    const QvString& email = Installer_KnownEmail();
    return !email.IsEmpty() && strcmp(email.GetCStr(), "none") != 0;
}

// Gives the text that follows "retCode=" in an error message. The callers come here only with
// results other than 1, which is success. A code outside 2 to 8 adds nothing on the sign-in road.
std::string CheckSuffix(int result, bool signIn, const std::string& email) {
    switch (result) {
        case 2:
            return ", could not reach datacenter";
        case 3:
            return ", bad username or password";
        case 4:
            return ", invalid email address";
        case 5:
            return signIn
                       ? ", NEVER_SHOULD_HAPPEN_SIGNIN_PATH - account already exists so you cannot "
                         "create it, account=" +
                             email
                       : ", account already exists so you cannot create it, account=" + email;
        case 6:
            return signIn ? ", primo_or_MY_designated_ca error"
                          : ", during create_account primo_or_designated_ca_error_A";
        case 7:
            return signIn ? ",QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth "
                            "qvuplink_does_not_exist_7_B"
                          : ", QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth "
                            "tmp_qvuplink_does_not_exist_C";
        case 8:
            return signIn ? ",QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth "
                            "qvuplink_problem_8_K"
                          : ", QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth problem_8";
        default:
            return signIn ? "" : "an unknown zebra_B error during create_account";
    }
}

bool CreateRoad(const InstallRequest& request) {
    QvLog("point8");
    QvLog("point9");
    QvLog("point10");
    const char* folder = request.installFilesFolder.c_str();
    const std::string email = *request.createEmail;
    const std::string mode =
        request.createOrSignIn ? "-createaccount_or_signinaccount" : "-createaccount";
    QvString password;
    // A missing password and the word "none" in any letter case both ask for a generated one.
    if (request.createPassword && strcasecmp(request.createPassword->c_str(), "none") != 0) {
        password.Set(request.createPassword->c_str());
    } else if (!Installer_GenerateRandomPassword(&password)) {
        return Fail("ERROR: -nogui -createaccount failed, no random password could be made");
    }
    QvLog("point11");
    QvString firstTouch;
    QvString secondTouch;
    if (!AskTheDataCentreAboutThisComputer(folder, "-createaccount", &firstTouch, &secondTouch,
                                           "point12")) {
        return false;
    }
    QvLog("point13");
    bool alreadyHasAccount = false;
    // An existing account ends a plain creation, but the combined option goes on with a warning
    // and later only installs the files again.
    if (HasKnownEmail()) {
        if (!request.createOrSignIn) {
            return Fail(
                "ERROR: -nogui -createaccount failed because this host already has an account");
        }
        const char* warning =
            "WARNING: -nogui -createaccount_or_signinaccount found this host already has an "
            "account.  Move to next step for silent installation.";
        QvLog(warning);
        fprintf(stderr, "%s\n", warning);
        alreadyHasAccount = true;
    }
    // The combined option needs both group values, even on a host that already has an account.
    if (request.createOrSignIn && (!request.groupId || !request.groupToken)) {
        return Fail(
            "ERROR: -nogui -createaccount_or_signinaccount failed because no group ID/Token");
    }
    QvLog("point14");
    // The false selects the check for a new account rather than a sign-in. The call may also fill
    // secondTouch, which is why the address is offered only after it.
    const int result = Installer_CallQvuplink_AtInstallTimeCheckAuth(
        firstTouch.GetCStr(), false, email.c_str(), password.GetCStr(), &secondTouch,
        request.region ? request.region->c_str() : nullptr);
    QvLogPrintf("point14-1 - retCode=%d  region=%s  my_secondTouchCaUrl=%s", result,
                request.region ? request.region->c_str() : "", secondTouch.GetCStr());
    QvLog("point15");
    // Result 5 means the account exists. If no second address came with it, the first-touch one
    // takes its place, so that the length check before the registration can pass.
    if (request.createOrSignIn && result == 5 && secondTouch.IsEmpty()) {
        QvLog("point15-copy_secondTouchUrl");
        secondTouch.Set(&firstTouch);
    }
    OfferSecondTouch(secondTouch);
    // A host with an account needs no new identity or registration, so the road ends here. The
    // result of the credential check does not stop it, and the password-safety question is not
    // asked.
    if (request.createOrSignIn && alreadyHasAccount) {
        QvLog("point15-reinstall");
        if (!InstallFiles(folder, email.c_str(), request.msi)) {
            // InstallFiles has already reported its own error; this adds a second line that names
            // the reinstallation.
            return Fail("ERROR: Fail on reinstallation");
        }
        return true;
    }
    QvLog("point15.passwordping");
    if (!PasswordIsSafe(request.installFilesFolder, email, password.GetCStr(), "create")) {
        return false;
    }
    QvLog("point15.zzzzz");
    if (result != 1) {
        const std::string error =
            "ERROR: -nogui -createaccount failed on _AtInstallTimeCheckAuth, retCode=" +
            std::to_string(result) + CheckSuffix(result, false, email);
        QvLog(error.c_str());
        // Only result 5 on the combined road is tolerated. With result 3, for example, both
        // options stop here, and the message goes to the log and to standard error.
        if (!(result == 5 && request.createOrSignIn)) {
            fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        const char* info =
            "INFO: email account already exist. Skip to next step for "
            "-createaccount_or_signinaccount";
        QvLog(info);
        fprintf(stderr, "%s\n", info);
    }
    QvLog("point16");
    QvString hguid;
    QvString privateKey;
    // Comes after the checks of the account, so a refused request creates no identity.
    if (!Installer_CreateNewHguidAndPubPrivKey(&hguid, &privateKey)) {
        return Fail("ERROR: -nogui -createaccount failed on Installer_CreateNewHguidAndPubPrivKey");
    }
    // The registration takes no address as an argument, so the shared one is tested beforehand.
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        return Fail(
            "ERROR: about to call Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost "
            "which would "
            "fail because no secondTouchUrl!  Bailing out!");
    }
    QvString programId;
    Installer_GetAffiliateSegmentFromInstallerName(&programId);
    QvLogPrintf(
        "Code path -nogui %s, about to call "
        "Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost "
        "with programId = %s",
        mode.c_str(), programId.GetCStr());
    QvString reply;
    // Absent group values are passed as null. The createOrSignIn flag lets the call tell the two
    // options apart, since the account may already exist at this point.
    if (!Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
            hguid.GetCStr(), programId.GetCStr(), email.c_str(), password.GetCStr(),
            privateKey.GetCStr(), request.groupId ? request.groupId->c_str() : nullptr,
            request.groupToken ? request.groupToken->c_str() : nullptr, request.createOrSignIn,
            &reply)) {
        Fail("ERROR: -nogui " + mode +
             " failed on Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost");
        // The earlier failures of this road just return; this one comes after the new identity was
        // created, so the begun installation is removed as well.
        Installer_RemoveFailedInstallation();
        return false;
    }
    // The reply can name another cluster for this host, and the shared address is adjusted to it
    // before the files are installed.
    if (request.createOrSignIn) {
        Installer_TakeClusterNumOfCreateReply(reply.GetCStr());
    }
    return InstallFiles(folder, email.c_str(), request.msi);
}

bool SignInRoad(const InstallRequest& request) {
    const char* folder = request.installFilesFolder.c_str();
    const std::string email = *request.signInEmail;
    // A missing password is sent as an empty one, leaving the refusal to the credential check.
    const std::string password = request.signInPassword ? *request.signInPassword : "";
    QvString firstTouch;
    QvString secondTouch;
    if (!AskTheDataCentreAboutThisComputer(folder, "-signinaccount", &firstTouch, &secondTouch)) {
        return false;
    }
    // Signing in is refused on a host with an account; only the combined option of the creation
    // road accepts one.
    if (HasKnownEmail()) {
        return Fail("ERROR: -nogui -signinaccount failed because this host already has an account");
    }
    // The true selects the sign-in check. A sign-in has no region, so null is passed.
    const int result = Installer_CallQvuplink_AtInstallTimeCheckAuth(
        firstTouch.GetCStr(), true, email.c_str(), password.c_str(), &secondTouch, nullptr);
    OfferSecondTouch(secondTouch);
    // Here any result but 1 ends the road, including 5, which the combined creation road lets
    // through.
    if (result != 1) {
        return Fail("ERROR: -nogui -signinaccount failed on _AtInstallTimeCheckAuth, retCode=" +
                    std::to_string(result) + CheckSuffix(result, true, email));
    }
    if (!PasswordIsSafe(request.installFilesFolder, email, password, "signin")) {
        return false;
    }
    QvString hguid;
    QvString privateKey;
    if (!Installer_CreateNewHguidAndPubPrivKey(&hguid, &privateKey)) {
        return Fail("ERROR: -nogui -signinaccount failed on Installer_CreateNewHguidAndPubPrivKey");
    }
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        QvLogPrintf(
            "ERROR: bad global_QvInstallerSecondTouchCa_UrlStr=%s, so the following call to_A "
            "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAddHost will not work.  So Bailing out "
            "before!",
            secondTouch.GetCStr());
        // The identity has been created by now, so this failure and that of the registration below
        // both undo the begun installation before returning.
        Installer_RemoveFailedInstallation();
        return false;
    }
    if (!Installer_CallQvuplink_AtInstallTimeAddHost(email.c_str(), hguid.GetCStr(),
                                                     privateKey.GetCStr())) {
        Fail(
            "ERROR: -nogui -signinaccount failed - something went badly wrong in_B "
            "Installer_CallQvuplink_AtInstallTimeAddHost C");
        Installer_RemoveFailedInstallation();
        return false;
    }
    return InstallFiles(folder, email.c_str(), request.msi);
}

// Used when the request names no account. It relies on what an earlier installation left: the
// machine's hguid and its second-touch address.
bool ReinstallRoad(const InstallRequest& request) {
    if (!Installer_MachineHasExistingHguid()) {
        return Fail("ERROR: -nogui not supported until the machine has been installed once_A.");
    }
    // An address that is already known is kept; otherwise the machine's existing one is fetched,
    // and the same test is repeated to see whether that worked.
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        Installer_GetThisMachinesExistingSecondTouchCaUrl();
    }
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        return Fail(
            "ERROR: -nogui not supported until the machine has been installed once_B, the "
            "qvinstall.xml "
            "is not correct!");
    }
    // No account is involved, so "none" is passed in place of an email address.
    return InstallFiles(request.installFilesFolder.c_str(), "none", request.msi);
}

}  // namespace

void Installer_TakeClusterNumOfCreateReply(const char* reply) {
    // A null reply is treated as an empty one, which then ends in the branch for a missing
    // clusterNum.
    const char* text = reply != nullptr ? reply : "";
    QvString cluster;
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(text, "clusterNum", &cluster)) {
        QvLogPrintf(
            "Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost got json back, but did "
            "not find clusterNum inside json=%s",
            Installer_MaskSecretsInText(text).c_str());
        return;
    }
    QvString& secondTouch = Installer_SecondTouchCaUrl();
    const int32_t at = secondTouch.FindNoCase("://ca");
    if (at < 0 || secondTouch.GetLength() < at + 8) {
        return;
    }
    const QvString old = secondTouch.Substring(at + 5, 3);
    // The same number leaves the address untouched and writes no log line.
    if (old.GetLength() == cluster.GetLength() && old.EqualsNoCase(cluster.GetCStr())) {
        return;
    }
    QvString changed = secondTouch.Substring(0, at + 5);
    changed.Append(&cluster);
    changed.Append(secondTouch.GetCStr() + at + 8);
    secondTouch.Set(&changed);
    QvLogPrintf(
        "Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost provides the new clusterNum "
        "before:%s  after:%s",
        old.GetCStr(), cluster.GetCStr());
    QvLogPrintf("Using second CA URL : %s", secondTouch.GetCStr());
}

void Installer_SetWindowRoad(bool (*road)(const char* installFilesFolder)) { g_windowRoad = road; }

// The steps before the administrator check run for every user. From that check on, a refused user
// leaves neither a history line nor a started road.
bool DoInstallFromDirectory(const InstallRequest& request) {
    std::string line = std::string("Entering DoInstallFromDirectory, allowGui=") +
                       (request.allowGui ? "TRUE" : "FALSE");
    if (request.createEmail)
        line += ", optionalCreateAccountEmailAddr=" + *request.createEmail;
    // For passwords and group values the log shows only that the option was given, with a fixed
    // mask in place of the value. New secret options need the same treatment here.
    if (request.createPassword)
        line += std::string(", optionalCreateAccountPassword=") + kInstallerMaskedValue;
    if (request.signInEmail)
        line += ", optionalSignInAccountEmailAddr=" + *request.signInEmail;
    if (request.signInPassword)
        line += std::string(", optionalSignInAccountPassword=") + kInstallerMaskedValue;
    if (request.groupId)
        line += std::string(", optionalCreateAccountGroupIdIn=") + kInstallerMaskedValue;
    if (request.groupToken) {
        line += std::string(", optionalCreateAccountGroupSilentInstallTokenIn=") +
                kInstallerMaskedValue;
    }
    line += ", dir=" + Installer_MaskSecretsInText(request.installFilesFolder);
    QvLog(line.c_str());
    QvLog("point1");
    QvLog("point2");
    QvString os;
    QvSystem::GetOsDetailed(&os);
    QvLog("point3");
    Installer_SetSmallBigFont(os.Equals("WinXP"));
    // Set before any road starts, since the folder is shared state and not just an argument of the
    // roads.
    Installer_SetInstallFilesFolder(request.installFilesFolder.c_str());
    QvLog("point4");
    Installer_WriteVistaRegistrySuppress(request.installFilesFolder.c_str());
    QvLog("point5");
    QvLog("point6");
    if (!QvSystem::IsUserAnAdmin()) {
        QvLog("DoInstallFromDirectory, user is NOT AN ADMIN, install aborted");
        fprintf(stderr, "%s\n",
                "ERROR: installer must be run as Admin/root. Installation stopped.\n\n");
        return false;
    }
    QvLog("point7");
    // The first argument is true for an installation without a window.
    QvUiUtil::AppendInstallHistoryLine(!request.allowGui, false);
    if (request.allowGui) {
        // The program registers its window; a caller without one (the tests
        // of the roads) cannot install with the window.
        if (g_windowRoad == nullptr) {
            return Fail("ERROR: the installer window cannot be shown; install with -nogui");
        }
        return WindowRoad(request);
    }
    // The order decides when a request carries both addresses: creation wins over sign-in. With
    // neither, the machine must have been installed before.
    if (request.createEmail) {
        return CreateRoad(request);
    }
    if (request.signInEmail) {
        return SignInRoad(request);
    }
    return ReinstallRoad(request);
}
