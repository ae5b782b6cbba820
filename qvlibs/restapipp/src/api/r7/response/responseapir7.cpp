/*
 * Reads the JSON replies of the sign-in calls into response objects. Each InitFromJson parses the
 * text, walks the members of the top object and copies the known keys into fields, handing nested
 * objects to small parser classes or reading them in place; unknown keys are passed over.
 * Exceptions are caught at the top level, logged with secrets masked, and turned into false. What
 * true means differs: creating a session needs a telling key, while the other two replies only
 * need to parse. The calls' Execute methods then decide on the fields, above all on the challenge
 * type and isAuthenticated.
 */
#include "api/r7/response/responseapir7.h"

#include <limits>

#include "api/base/response/replytextfields.h"
#include "utils/logutils.h"
#include "utils/secretmask.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

std::string Text(const json::value& value) {
    return value.get_string_or("");
}

// A number as int32, with any fraction cut off (401.9 gives 401). The range is tested first
// because casting a double that does not fit is undefined in C++; such a value, like NaN, which
// fails both comparisons, gives 0.
int32_t Int32(const json::value& value) {
    const double number = value.as_number();
    if (number >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        number <= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return static_cast<int32_t>(number);
    }
    return 0;
}

void Exited(int64_t index, bool success, int severity = kSeverityTrace) {
    WriteLogRecord(index, severity, std::string("exited, returned ") + (success ? "success" : "failure"));
}

}  // namespace

// Compared in lower case, so "TOTP" and "totp" are the same. Any other text, the empty one
// included, gives kChallengeNone, which Execute reports as an unknown result.
ChallengeType ChallengeTypeFromText(const std::string& text) {
    const std::string lower = StringUtils::ToLower(text);
    if (lower == "password") {
        return kChallengePassword;
    }
    if (lower == "sms") {
        return kChallengeSms;
    }
    if (lower == "totp") {
        return kChallengeTotp;
    }
    if (lower == "oauth") {
        return kChallengeOauth;
    }
    return kChallengeNone;
}

// ---- Create session --------------------------------------------------------------

bool R7CreateSessionChallenge::InitFromJson(const std::string& /*key*/, const json::value& value,
                                            ApiBase* /*call*/) {
    // A challenge that is not an object leaves the fields untouched.
    if (!value.is_object()) {
        return false;
    }
    for (const auto& [key, member] : value.as_object()) {
        if (key == "challengeType") {
            challengeType = ChallengeTypeFromText(Text(member));
        } else if (key == "authorizeUrls" && member.is_object()) {
            // Of the authorize URLs only the one under "client" is kept; without that key the
            // earlier value stays.
            const auto& urls = member.as_object();
            const auto client = urls.find("client");
            if (client != urls.end()) {
                authorizeUrlsClient = Text(client->second);
            }
        }
    }
    return true;
}

bool ResponseApiR7CreateSession::InitFromJson(const std::string& replyText, ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    // Becomes true once a key that makes this a usable reply is seen. An empty object, or one
    // holding only the session's times, therefore gives false even though it parsed.
    bool counted = false;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                // An error reply is read by the same loop: its "code" text goes to
                // error.description and its "message" to error.param, while "status" below gives
                // the number. It counts as read, so true does not mean that a session was created.
                if (TakeReplyTextField(key, member,
                                       {{"apiUrl", &url},
                                        {"authToken", &authToken},
                                        {"code", &error.description},
                                        {"message", &error.param}})) {
                    counted = true;
                } else if (TakeReplyTextField(key, member,
                                              {{"asOf", &asOf},
                                               {"idleTimeout", &idleTimeout},
                                               {"sessionExpires", &sessionExpires}})) {
                    // The session's times alone do not make a reply.
                } else if (key == "challenge") {
                    // The result is not looked at: the key alone counts, and a challenge that
                    // could not be read shows as kChallengeNone later.
                    challenge.InitFromJson(key, member, call);
                    counted = true;
                } else if (key == "isAuthenticated") {
                    isAuthenticated = member.as_boolean();
                    counted = true;
                } else if (key == "status") {
                    error.code = Int32(member);
                    counted = true;
                }
            }
        }
    } catch (const std::exception& exception) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MaskSecrets(replyText) + ", exception: " + exception.what());
        // Takes back a true set by earlier members. The fields read before the exception keep
        // their new values, so after false they must not be taken as a whole reply.
        counted = false;
    }
    Exited(logWriterIndex, counted);
    return counted;
}

void ResponseApiR7CreateSession::Clear() {
    ResponseApiBase::Clear();
    isAuthenticated = false;
    url.clear();
    authToken.clear();
    // The challenge's own two fields are reset separately below, so that a challenge from an
    // earlier reply cannot decide the next result.
    challenge.Clear();
    challenge.challengeType = kChallengeNone;
    challenge.authorizeUrlsClient.clear();
}

// ---- Present credentials -----------------------------------------------------------

bool R7PresentCredentialsAccountProfile::InitFromJson(const std::string&, const json::value& value,
                                                      ApiBase*) {
    // All three are kept as text, the cluster number too, so a caller that needs a number has to
    // convert it.
    return ReadReplyTextFields(
        value, {{"accountId", &accountId}, {"clusterNum", &clusterNum}, {"language", &language}});
}

void R7PresentCredentialsAccountProfile::Clear() {
    ResponseApiBase::Clear();
    accountId.clear();
    clusterNum.clear();
    language.clear();
}

bool R7PresentCredentialsLegacyTreeRestore::InitFromJson(const std::string&,
                                                         const json::value& value, ApiBase*) {
    return ReadReplyTextFields(value, {{"restoreInfoUrl", &restoreInfoUrl},
                                       {"restoreUrl", &restoreUrl},
                                       {"treeBrowsingUrl", &treeBrowsingUrl}});
}

void R7PresentCredentialsLegacyTreeRestore::Clear() {
    ResponseApiBase::Clear();
    restoreInfoUrl.clear();
    restoreUrl.clear();
    treeBrowsingUrl.clear();
}

bool R7PresentCredentialsR7Profile::InitFromJson(const std::string&, const json::value& value,
                                                 ApiBase*) {
    // The part sizes are text here, whereas the authorize account reply reads its
    // "recommendedPartSize" as a number.
    return ReadReplyTextFields(value, {{"absoluteMinimumPartSize", &absoluteMinimumPartSize},
                                       {"accountId", &accountId},
                                       {"apiUrl", &apiUrl},
                                       {"downloadUrl", &downloadUrl},
                                       {"recommendedPartSize", &recommendedPartSize},
                                       {"s3ApiUrl", &s3ApiUrl}});
}

void R7PresentCredentialsR7Profile::Clear() {
    ResponseApiBase::Clear();
    absoluteMinimumPartSize.clear();
    accountId.clear();
    apiUrl.clear();
    downloadUrl.clear();
    recommendedPartSize.clear();
    s3ApiUrl.clear();
}

bool R7PresentCredentialsProblemInfo::InitFromJson(const std::string&, const json::value& value,
                                                   ApiBase*) {
    // Tells why a credential was not accepted; the sign-in result does not depend on it, since
    // Execute looks at the challenge type instead.
    return ReadReplyTextFields(value, {{"credentialProblemType", &credentialProblemType},
                                       {"oauthEmailOrNull", &oauthEmailOrNull},
                                       {"oauthIdOrNull", &oauthIdOrNull},
                                       {"reason", &reason}});
}

void R7PresentCredentialsProblemInfo::Clear() {
    ResponseApiBase::Clear();
    credentialProblemType.clear();
    oauthEmailOrNull.clear();
    oauthIdOrNull.clear();
    reason.clear();
}

bool ResponseApiR7PresentCredentials::InitFromJson(const std::string& replyText, ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    // Starts as true, and only an exception changes it. A reply such as {} therefore succeeds here
    // with isAuthenticated and challengeType unchanged, and from cleared fields Execute turns that
    // into kResultUnknownError.
    bool success = true;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                if (key == "authToken") {
                    authToken = Text(member);
                } else if (key == "challenge") {
                    // Only the type is needed at this step, so the challenge is read in place,
                    // without the authorize URLs that the create session reply keeps.
                    if (member.is_object()) {
                        const auto& challenge = member.as_object();
                        const auto type = challenge.find("challengeType");
                        if (type != challenge.end()) {
                            challengeType = ChallengeTypeFromText(Text(type->second));
                        }
                    }
                } else if (key == "credentialProblem") {
                    credentialProblem.InitFromJson(key, member, call);
                } else if (key == "info") {
                    if (member.is_object()) {
                        // Three of the parts that can be requested are stored; other keys under
                        // "info" are passed over. A part that is absent leaves its object as it
                        // was.
                        for (const auto& [infoKey, info] : member.as_object()) {
                            if (infoKey == "accountProfile") {
                                accountProfile.InitFromJson(infoKey, info, call);
                            } else if (infoKey == "r7Profile") {
                                r7Profile.InitFromJson(infoKey, info, call);
                            } else if (infoKey == "legacyTreeRestore") {
                                legacyTreeRestore.InitFromJson(infoKey, info, call);
                            }
                        }
                    }
                } else if (key == "isAuthenticated") {
                    // Takes precedence in Execute: when this is true the challenge type is not
                    // looked at.
                    isAuthenticated = member.as_boolean();
                }
            }
        }
    } catch (const std::exception& exception) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       StringUtils::MakeJsonParseErrorText(MaskSecrets(replyText), exception));
        // As in the create session reply, members read before the exception stay filled.
        success = false;
    }
    Exited(logWriterIndex, success);
    return success;
}

// Resets the nested parts one by one, because each holds its own texts. Without this, a second
// attempt with the same object could show the profile or the problem of the first.
void ResponseApiR7PresentCredentials::Clear() {
    ResponseApiBase::Clear();
    challengeType = kChallengeNone;
    isAuthenticated = false;
    authToken.clear();
    credentialsTypeUsed = 0;
    accountProfile.Clear();
    legacyTreeRestore.Clear();
    r7Profile.Clear();
    credentialProblem.Clear();
}

// ---- Authorize account -----------------------------------------------------------

uint64_t KeyCapabilityFromName(const std::string& name) {
    // The position in this table is the bit number, so the order is part of the mask's meaning:
    // add new names at the end, as inserting one would shift the bits of those after it.
    // "listKeys" is bit 0 (value 1), "readFiles" bit 8 (256) and the last name bit 22.
    static const char* const kNames[] = {
        "listKeys",           "writeKeys",           "deleteKeys",
        "listBuckets",        "writeBuckets",        "deleteBuckets",
        "readBuckets",        "listFiles",           "readFiles",
        "shareFiles",         "writeFiles",          "deleteFiles",
        "readBucketEncryption", "writeBucketEncryption", "readBucketReplications",
        "writeBucketReplications", "bypassGovernance", "readBucketRetentions",
        "writeBucketRetentions", "readFileRetentions", "writeFileRetentions",
        "readFileLegalHolds", "writeFileLegalHolds"};
    for (size_t bit = 0; bit < sizeof kNames / sizeof kNames[0]; ++bit) {
        // Case is ignored, so "READFILES" also gives 256.
        if (StringUtils::CompareNoCase(name, kNames[bit]) == 0) {
            return uint64_t(1) << bit;
        }
    }
    // An unknown name adds no bit, so it has no effect when or-ed into a mask.
    return 0;
}

bool ResponseApiR7AuthorizeAccount::InitFromJson(const std::string& replyText, ApiBase* /*call*/) {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                if (TakeReplyTextField(key, member,
                                       {{"accountId", &accountId},
                                        {"apiUrl", &url},
                                        {"authorizationToken", &authorizationToken},
                                        {"downloadUrl", &downloadUrl},
                                        {"s3ApiUrl", &s3ApiUrl}})) {
                    continue;
                }
                if (key == "recommendedPartSize") {
                    recommendedPartSize = member.as_number();
                } else if (key == "allowed" && member.is_object()) {
                    for (const auto& [field, value] : member.as_object()) {
                        // Keeps as_string below away from other types: a bucketId, bucketName or
                        // namePrefix that is null is skipped and its field keeps its value.
                        // "capabilities" is let through because it is an array and has its own
                        // test.
                        if (!value.is_string() && field != "capabilities") {
                            continue;
                        }
                        if (field == "bucketId") {
                            allowed.bucketId = value.as_string();
                        } else if (field == "bucketName") {
                            allowed.bucketName = value.as_string();
                        } else if (field == "namePrefix") {
                            allowed.namePrefix = value.as_string();
                        } else if (field == "capabilities" && value.is_array()) {
                            for (const json::value& capability : value.as_array()) {
                                // Each entry goes into the list under its own name and into the
                                // mask as a bit. ["listKeys", "readFiles"] gives mask 1 + 256 =
                                // 257; an unknown name is only in the list, and a repeated one is
                                // listed twice but sets its bit once.
                                const std::string name = Text(capability);
                                allowed.capabilities.push_back(name);
                                allowed.mask |= KeyCapabilityFromName(name);
                            }
                        }
                    }
                }
            }
        }
    } catch (const std::exception& exception) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       " could not parse response from json: " + MaskSecrets(replyText) +
                           ", exception: " + exception.what());
        WriteLogRecord(logWriterIndex, kSeverityDebug, "exited, return code: 0");
        return false;
    }
    // A reply without an apiUrl is logged but still gives true, because the result only tells that
    // the text parsed. A caller that needs the URL has to test it for being empty.
    if (url.empty()) {
        // The reply carries the account's token: the line shows it masked.
        WriteLogRecord(logWriterIndex, kSeverityError,
                       " got json back, but could not parse apiUrl from json=" +
                           MaskSecrets(replyText));
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug, "exited, return code: 1");
    return true;
}

void ResponseApiR7AuthorizeAccount::Clear() {
    ResponseApiBase::Clear();
    url.clear();
}

}  // namespace restapipp
