/*
 * Writes JSON values as indented request bodies and turns replies into one-line log texts. A reply
 * is parsed, walked recursively to mask members by key, and printed again. One that does not parse
 * is masked as a whole.
 */
#include "qvhttpjson.h"

#include <string_view>

#include "text/qvcstring.h"
#include "text/qvutil.h"

namespace {

// Matches in lower case: "accountKey" counts by its ending, "keyName" does not, and "code" counts
// only as the full key.
bool IsSecretKey(std::string key) {
    for (char& c : key)
        c = QvToLowerAscii(c);
    return key.find("token") != std::string::npos || key.find("password") != std::string::npos ||
           key.find("secret") != std::string::npos || std::string_view(key).ends_with("key") ||
           key == "code" || key == "authorization";
}

void MaskSecrets(QvHttpJson* value) {
    if (value->is_array()) {
        for (QvHttpJson& item : *value)
            MaskSecrets(&item);
        return;
    }
    if (!value->is_object())
        return;
    for (auto& [key, member] : value->items()) {
        if (!IsSecretKey(key)) {
            MaskSecrets(&member);
        } else if (member.is_string()) {
            member = MaskedSecretForLog(member.get_ref<const std::string&>());
        } else if (!member.is_null()) {
            // A number, list or object under such a key is printed first, so its whole subtree
            // becomes one masked string.
            member = MaskedSecretForLog(member.dump());
        }
    }
}

}  // namespace

bool QvHttpWriteJsonBody(const QvHttpJson& object, QvString* body) {
    body->Clear();
    std::string text;
    try {
        text = object.dump(2) + "\n";
    } catch (const QvHttpJson::exception&) {
        return false;  // a text that is not UTF-8
    }
    body->Set(text.data(), static_cast<int32_t>(text.size()));
    return body->GetLength() == static_cast<int32_t>(text.size());
}

std::string QvHttpJsonForLog(const QvString* reply) {
    if (reply == nullptr)
        return "";
    const std::string_view text(reply->GetCStr(), static_cast<size_t>(reply->GetLength()));
    // With exceptions off, broken JSON gives a discarded value instead of a throw.
    QvHttpJson parsed = QvHttpJson::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return MaskedSecretForLog(text);
    MaskSecrets(&parsed);
    return parsed.dump(-1, ' ', false, QvHttpJson::error_handler_t::replace);
}
