/*
 * Builds the service's request and answer texts in memory only: each composer sets the caller's
 * string to an XML declaration, replacing what it held, then appends one formatted element.
 */
#include "state/qvservicerequestformat.h"

#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// The drive-letter files' declaration has no blank before "?>".
constexpr char kDriveLetterDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Passing a null pointer to a "%s" format is undefined, so null texts become "" first.
const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

void ComposeAssignVolumeGuidRequest(int64_t gmtMillis, const char* mountPoint, QvString* output) {
    if (output == nullptr) {
        return;
    }
    QvString hex;
    // Hex digits need no XML escaping, whatever characters the path holds: "D:\" becomes 443a5c.
    // The length counts bytes, not characters.
    QvUtil::HexEncode(OrEmpty(mountPoint), static_cast<int>(QvStrlen(OrEmpty(mountPoint))), &hex);
    output->Set(kDeclaration);
    output->AppendFormat(
        "<contents>\n<qvscannerrequest gmtMillisOfRequest=\"%lld\" "
        "mountPointPathHex=\"%s\" />\n</contents>\n",
        static_cast<long long>(gmtMillis), hex.GetCStr());
}

void ComposeDriveLetterRequest(const char* fromLetter, const char* toLetter, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Set(kDriveLetterDeclaration);
    output->AppendFormat(
        "<request>\n<reassigndrive from_letter=\"%s\" to_letter=\"%s\" />\n</request>\n",
        OrEmpty(fromLetter), OrEmpty(toLetter));
}

void ComposeDriveLetterResponse(bool success, const char* error, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Set(kDriveLetterDeclaration);
    // The error text is written even when success is true, so callers pass null or "" then.
    output->AppendFormat("<response>\n<status result=\"%s\" error=\"%s\" /></response>\n",
                         success ? "1" : "0", OrEmpty(error));
}
