// The install-time sign-in session that the control panel's transfer wizard
// and the installer share: which way the account signs in (a password or
// single sign-on in the browser), and the single sign-on itself. Every
// request to the data centre is a run of the upload engine, whose printed
// answer is read here; the browser's redirect is caught by the engine's
// answer server (QvHttp::SignOnInBrowser). Passwords, tokens and codes
// reach the engine only on its private command line, the password as hex,
// and reach the log only masked.
#pragma once

#include "text/qvstring.h"

class AtInstallTimeAuthQuery {
public:
    // Answer codes of Run and FinishSso; any other code of Run is the data
    // centre's own answer number, passed on as it came (never 0).
    static constexpr int kSignedIn = 1;
    static constexpr int kAccepted = 1;
    static constexpr int kNeedsSingleSignOn = 3;
    static constexpr int kNoEngine = 8;
    static constexpr int kEngineSilent = 9;
    static constexpr int kFailed = 10;
    static constexpr int kCompromised = 11;

    // Set by the caller: the e-mail address as lower-case hex of its UTF-8
    // bytes.
    QvString hexEmail;
    // Set by Run from the data centre's answer (emptied first).
    QvString authToken;
    QvString apiUrlToUse;
    QvString ssoUrlToUse;
    // Emptied when single sign-on starts.
    QvString ssoDetail;
    QvString spare;
    // After a single sign-on that succeeded: the new auth token as lower-case
    // hex.
    QvString newAuthTokenHex;

    // Asks the data centre how the account signs in, with the password
    // (plain text, sent as hex; null or empty: "none") when one is given.
    // The engine of engineFolder (null: the install folder) is run with the
    // cloud API address of this installation's family. 8 without the
    // engine, 9 when it printed nothing, 10 for an answer that cannot be
    // read or a responseInt of 0, else the answer's responseInt (1 accepted,
    // 2 a password is needed, 3 single sign-on, 11 compromised
    // credentials, ...). Blocks for up to 120 seconds.
    int Run(const char* password, const char* engineFolder = nullptr);

    // Signs the account on through the browser (after Run answered 3): 1
    // with newAuthTokenHex filled, 9 when the engine printed nothing at the
    // last step, 10 for every other failure or a refused sign-on. Blocks for
    // up to about 10 + 90 + 240 seconds.
    int FinishSso(const char* engineFolder = nullptr);
};
