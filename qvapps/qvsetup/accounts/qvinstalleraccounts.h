// The installer's questions to the data centre, each asked by running the
// upload engine of the install-files folder with an install-time option
// (up to 120 seconds) and reading the answer it prints on standard output:
// "TRUE:" and the data centre's answer, or "FALSE:" and a reason. The logged
// command line shows every password, group secret and key file as
// "xxxxxxx"; key files live in a private temporary file for the run only.
#pragma once

#include <optional>
#include <string>

#include "text/qvstring.h"

class QvString;

// The account e-mail the data centre named for this computer or user
// ("none" when it named none); set by the user and host checks.
QvString& Installer_KnownEmail();

// Result codes of CheckAuth: 1 signed in with a second-touch address, 2 no
// success answer, 3 bad credentials, 5 the account exists, 6 the data
// centre's cluster error, 7 no engine, 8 no cluster, 0 anything else.
int Installer_CallQvuplink_AtInstallTimeCheckAuth(const char* firstTouchUrl, bool signIn,
                                                  const char* email, const char* password,
                                                  QvString* secondTouchUrl, const char* region);
// 1 known, 2 no success answer, 3 clocks apart by more than 26 hours, 4
// unknown, 8 installer too old, 0 anything else. A second-touch address is
// derived into secondTouchUrl when given.
int Installer_CallQvuplink_AtInstallTimeCheckUser(const char* url, const char* userId,
                                                  QvString* secondTouchUrl);
// As CheckUser, and 6 a wrong ibs code, 7 a safety-frozen computer.
int Installer_CallQvuplink_AtInstallTimeCheckHguid(const char* url, const char* hguid,
                                                   const char* publicKey, const char* ibsCode);
// Registers this computer with the account at the second-touch address.
bool Installer_CallQvuplink_AtInstallTimeAddHost(const char* email, const char* hguid,
                                                 const char* privateKey);
// Creates the account (in a group with groupMode) and registers this
// computer; answer receives the engine's whole output when given.
bool Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
    const char* hguid, const char* programId, const char* email, const char* password,
    const char* privateKey, const char* groupId, const char* groupToken, bool groupMode,
    QvString* answer);

// The first-touch address with its cluster number replaced by the answer's
// "cluster_num" (three characters, not "none"); false (logged) otherwise,
// leaving secondTouchUrl as it was.
bool Installer_PullClusterNumFromXml(const char* answerXml, const char* firstTouchUrl,
                                     QvString* secondTouchUrl);

// Asks the data centre what it knows of this computer (by its host GUID) or,
// on a computer without one, of the user id in the installer's name; fills
// Installer_KnownEmail and, from the user check, secondTouchUrl. The check's
// result code (1 success).
int Installer_ContactDatacenterAskForEmailAddr(const char* installFilesFolder,
                                               const char* firstTouchUrl, QvString* secondTouchUrl);

// ---- The window's sign-in: which method the account uses, and single
// sign-on through the user's browser and the engine's answer server. ----

// A single sign-on waiting for the browser: what the finishing call needs.
struct InstallerPendingSso {
    QvString resultFile;  // the answer server's result file, watched by the caller
    QvString port;        // the answer server's port (the redirect address)
    QvString browserUrl;  // the address opened in the browser (holds the state)
};

// Starts the single sign-on: the engine's answer server ("-ssowebserver")
// with a port file, a result file and a new random state that it alone
// accepts, then opens the single-sign-on address (https only) in the browser
// with "&nonce=", "&login_hint=", "&state=" and "&redirect_uri=
// http://localhost:<port>". 0 when the sign-on now waits for the browser (the
// caller watches pending->resultFile); any other value is a failure (nothing
// opened). The log shows the state masked.
int Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
    const char* apiUrl, const char* authToken, const char* hexEmail, const char* ssoUrl,
    InstallerPendingSso* pending);

// Reads the sign-in code from the answer server's result file and presents
// it with the session token through the engine's
// "-at_install_time_r7_present_sso_credentials_hex". 1 when the data centre
// answered that the account is authenticated, 0 otherwise. Neither code nor
// token reaches the log.
int Installer_CallQvuplink_Final_SSO_present_code_from_file(const char* hexEmail,
                                                            const char* apiUrl,
                                                            const char* authToken,
                                                            const char* resultFile,
                                                            const char* port);
