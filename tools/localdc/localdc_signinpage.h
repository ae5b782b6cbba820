// The sign-in page of single sign-on, apart from HTTP: where the browser
// goes with the sign-in URL of a session, and what sends it back to the
// local answer server with a code.
//
//   GET /oauth2/authorize?response_type=code&client_id=...&nonce=...
//       &login_hint=<address>&state=<state>&redirect_uri=http://localhost:<port>
//
// As if the user signed in at once: the account whose address login_hint
// names (form-decoded, letter case aside) and that signs in by single
// sign-on gets the answer 302 to redirect_uri + "?code=" + its code +
// "&state=" + the state given, both form-encoded. Refused: a redirect_uri
// other than http://localhost:<port> or http://127.0.0.1:<port> (400), an
// address of no such account (404).
#pragma once

#include <vector>

#include "localdc_accounts.h"
#include "localdc_service.h"

class QvLocalDcSignInPage {
public:
    // Not owned; must outlive the requests.
    explicit QvLocalDcSignInPage(const QvLocalDcAccounts* accounts) : accounts_(accounts) {}

    std::vector<QvLocalDcRoute> Routes();

private:
    QvLocalDcAnswer Authorize(const QvLocalDcRequest& request) const;

    const QvLocalDcAccounts* accounts_;
};
