// The request files of the background service that carry more than their
// presence: the volume-GUID request and the drive-letter request with its
// answer, all in the data folder. The control panel writes the requests (as
// the signed-in user) and the service, which acts with the system's rights,
// reads them and writes the answer; each is written under a temporary name and
// moved into place.
#pragma once

#include <cstdint>

class QvString;

// "<contents>" with one "qvscannerrequest" element: gmtMillisOfRequest (the
// writer's GMT milliseconds; the service refuses a request more than
// kAssignVolumeGuidRequestMaxAgeMillis away from its own clock) and
// mountPointPathHex (the mount point's UTF-8 bytes as lower-case hex pairs).
inline constexpr char kAssignVolumeGuidRequestName[] = "startqvscanner_assignvolumeguid.xml";
inline constexpr int64_t kAssignVolumeGuidRequestMaxAgeMillis = 22000;

// "<request>" with one "reassigndrive" element: from_letter and to_letter (the
// service uses each value's first character). Written through its ".tmp".
inline constexpr char kDriveLetterRequestName[] = "reassign_drive_letter_request.xml";
inline constexpr char kDriveLetterRequestTempName[] = "reassign_drive_letter_request.tmp";
// "<response>" with one "status" element: result ("1" success, "0" failure)
// and error (empty on success, else one of the three texts below). Written
// through its ".tmp".
inline constexpr char kDriveLetterResponseName[] = "reassign_drive_letter_response.xml";
inline constexpr char kDriveLetterResponseTempName[] = "reassign_drive_letter_response.tmp";
inline constexpr char kDriveLetterErrorCannotOpen[] = "cannot open request file";
inline constexpr char kDriveLetterErrorMalformed[] = "malformed request file";
inline constexpr char kDriveLetterErrorFailed[] = "reassign drive letter failed";

// The whole text of each file, byte for byte as the other side reads it.
// Nothing for a null output; null texts count as empty.
void ComposeAssignVolumeGuidRequest(int64_t gmtMillis, const char* mountPoint, QvString* output);
void ComposeDriveLetterRequest(const char* fromLetter, const char* toLetter, QvString* output);
void ComposeDriveLetterResponse(bool success, const char* error, QvString* output);
