/*
 * Answers the sign-in request without asking anyone: checks where the answer goes, looks up the
 * account and redirects with its code, or gives an error page.
 */
#include "localdc_signinpage.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "localdc_reply.h"

namespace {

// Used twice: with "/" before it as the route's pattern, and bare as the name fault switches use.
constexpr char kAuthorizePath[] = "oauth2/authorize";

// Form-encodes a value for a query: letters, digits and "-._~" stay.
std::string FormEncoded(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            // Room for three characters and the terminator: a space becomes "%20". c must be
            // unsigned, or bytes from 0x80 up would print as longer, sign-extended numbers.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

QvLocalDcAnswer Page(int status, const std::string& text) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.contentType = "text/html";
    // The text may repeat values from the request, so it is escaped before it enters the markup.
    answer.body = "<html><body>" + QvLocalDcXmlEscape(text) + "</body></html>\n";
    return answer;
}

}  // namespace

std::vector<QvLocalDcRoute> QvLocalDcSignInPage::Routes() {
    return {{"GET", std::string("/") + kAuthorizePath, kAuthorizePath,
             [this](const QvLocalDcRequest& r) { return Authorize(r); }}};
}

QvLocalDcAnswer QvLocalDcSignInPage::Authorize(const QvLocalDcRequest& request) const {
    static const std::regex kLocalRedirect(R"(http://(localhost|127\.0\.0\.1):[0-9]{1,5})");
    const std::string redirect = request.Query("redirect_uri");
    // The whole value must match, so nothing may follow the port; that lets "/?code=" be appended
    // directly below.
    if (!std::regex_match(redirect, kLocalRedirect))
        return Page(400, "redirect_uri is not this computer's answer server: " + redirect);
    const std::string address = request.Query("login_hint");
    const std::optional<QvLocalDcAccount> account = accounts_->FindByEmail(address);
    if (!account || account->ssoCode.empty())
        return Page(404, "no account signs in here as " + address);
    QvLocalDcAnswer answer = Page(302, "signed in");
    answer.headers.emplace_back("Location", redirect + "/?code=" + FormEncoded(account->ssoCode) +
                                                "&state=" + FormEncoded(request.Query("state")));
    return answer;
}
