// Pushes outside the backup pass's own schedule: one named done file on
// request ("-pushqvdone", "-pushqvdonetest"), and every done file whose size
// changed since its last successful push (the resend). Both run on the
// engine's main thread under the four-hour lock.
#pragma once

class QvLockHandle;
class QvString;
struct QvPushKeys;

// Pushes the done file at path (absolute, or relative to the current folder)
// with fresh key material. First it sets the upload worker count when it is
// not set yet and runs the host-information exchange with the central
// authority (its result is not looked at), so the push carries the token of
// a fresh answer and not whatever the last stored one held; like every
// caller of that exchange, the engine ends there when the authority cannot
// be reached twice (upload targets, qvuploadtargets.h). False when this
// computer has no host GUID of its own, the public key cannot be read or
// used, the done file does not exist (nothing could be pushed), or the push
// failed.
bool ForceTransmitOneQvDoneFile(const QvString* path, QvLockHandle* lock);

// Pushes, oldest first, every done file ("qv_done_YYYYMMDD_0.dat") that has
// no usable push stats file or whose size differs from the size its stats
// file recorded, stopping at the first push that fails. True when every one
// that needed it was pushed (also when none did).
bool IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(const QvString* hguid,
                                                              const QvPushKeys* keys,
                                                              QvLockHandle* lock);

// True when the last path component has the form of a done file the pushes
// handle: 22 characters, "qv_done_", the date, "_0.dat".
bool IsPushableDoneFileName(const QvString* path);
