// Drive-letter reassignment on the control panel's request: the request
// file "reassign_drive_letter_request.xml" of the data folder names the
// volume's letter and the new one; the service moves the volume and answers
// in "reassign_drive_letter_response.xml" (written through
// "reassign_drive_letter_response.tmp").
//
// The request comes from a user who may write the data folder, and the
// service acts with the administrator's rights, so only a request from one
// letter A to Z to another is carried out, never for the system volume or
// the volume of the data folder; a new letter in use is refused before the
// volume leaves its own, and a failed move gives the volume its letter back.
#pragma once

class QvString;

// The texts of the "error" attribute of the response.
inline constexpr char kReassignCannotOpen[] = "cannot open request file";
inline constexpr char kReassignMalformed[] = "malformed request file";
inline constexpr char kReassignFailed[] = "reassign drive letter failed";

// Handles the request file (called when it exists). A request that cannot be
// read or is malformed stays and is answered again at the next check; any
// other is deleted before the move.
void HandleReassignDriveLetter(const QvString* requestPath, const QvString* responsePath,
                               const QvString* responseTemporaryPath);
