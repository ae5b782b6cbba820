// Masking of the secrets a log record or a call trace may carry: passwords,
// second-factor and sign-in codes, session and authorization tokens, the
// private encryption key and the vault passphrase (as JSON members), and the
// values of the Authorization and cookie headers. Each value becomes
// kMaskedSecret, as the suite masks secrets in every log.
#pragma once

#include <string>
#include <string_view>

namespace restapipp {

inline constexpr char kMaskedSecret[] = "xXxXxXx";

// The text with every secret value replaced by kMaskedSecret:
//   - the value of a JSON member named "password", "passphrase", "authToken",
//     "authorizationToken", "token", "hexPek", "applicationKey" and, with
//     maskCodes, "code" (a string keeps its quotes; another value is replaced
//     up to the next ",", "}", "]" or line end);
//   - what follows "Authorization:", "Cookie:" or "Set-Cookie:" (any case)
//     up to the line end or a closing double quote.
// A server reply's "code" is an error code, not a secret: traces of replies
// pass maskCodes false. Linear in the text; never throws but for lack of
// memory.
std::string MaskSecrets(std::string_view text, bool maskCodes = true);

}  // namespace restapipp
