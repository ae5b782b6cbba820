// SignInHelper: single sign-on through the user's browser. The restore
// client starts the upload engine's answer server ("qvuplink" with
// "-ssowebserver", a port file, a result file and the state it must see),
// opens the browser at the sign-in URL with that server as the redirect
// target, waits for the code the browser brings back, and presents it.
//
// The exchange is guarded: the state is 128 bits of the system's random
// source, which the answer server checks before it accepts a code; the two
// files lie in a folder of their own that only this user can open; every
// value added to the URL is percent-encoded; the code never reaches a log.
//
// Blocks its thread (the sign-in dialog's) for the whole exchange, in 300 ms
// steps of the suite's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/requestparams.h"

namespace restapipp {

class ResponseApiR7PresentCredentials;

class SignInHelper {
public:
    explicit SignInHelper(const RequestOptions* options) : options(options) {}
    // Deletes the exchange files and their folder.
    ~SignInHelper();
    SignInHelper(const SignInHelper&) = delete;
    SignInHelper& operator=(const SignInHelper&) = delete;

    // The whole sign-in: 109 signed in; 116 the browser brought no code in
    // about 90 seconds; 117 the data centre refused the code or could not
    // be reached; 118 every other failure (a sign-in URL that is not https,
    // no random bytes, no private folder, no port file, a file too short or
    // without its attribute). The exchange files are gone on every path.
    int32_t FinishSignInViaSso(const std::string& enginePath, const void* callerTag,
                               const std::string& signInUrl, int32_t infoRequested,
                               ResponseApiR7PresentCredentials* credentials);

    // Starts the answer server without waiting for it; logs when the
    // program is missing or cannot be started.
    void SpawnOffAsyncQvuplinkSsoWebServer(const std::string& enginePath,
                                           const std::string& portFile,
                                           const std::string& resultFile,
                                           const std::string& state);

    // The exchange file of the index (0 port file, 1 its ".tmp", 2 result
    // file, 3 its ".tmp"; above 3 means 3).
    std::string GetFileName(size_t index);
    // Deletes the four files (failures ignored) and forgets their names.
    void DeleteFiles();
    static bool ReadTextFile(const std::string& path, std::string* text);
    static bool GetXmlAttribute(const std::string& text, const char* name, std::string* value);

    // The value of the query parameter "state" a URL carries (percent
    // decoded); false when it has none.
    static bool StateInUrl(const std::string& url, std::string* state);

    const RequestOptions* options;
    std::vector<std::string> fileNames;

private:
    bool MakePrivateFolder();
    std::string folder_;
};

}  // namespace restapipp
