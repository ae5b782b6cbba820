// The auto-update: from the client-version file the last client-version
// exchange stored ("qvupdates\clientversion.xml" of the data folder), decide
// whether a newer client exists for this computer, download its installer
// into the install folder's "qvupdates", prove the download genuine, and hand
// it over to the tray program, which runs it as the signed-in user.
//
// Installer road: the download must carry the proof-of-origin marker near
// its end and a trusted signature of the suite's publisher
// (QvSystem::IsFileValidAndTrusted: here a detached signature fetched from
// the installer's address + ".p7s" and kept beside it); then its quoted path
// goes into "qvupdates\autoupdate.info" of the install folder (through
// "autoupdate.tmp" and a move).
// Package road (a name ending ".zip"): the package and its inner archive
// "Contents\Resources\instfiles.zip" are unpacked into the updates folder,
// and its program "Contents\MacOS\qvsetup" is started with "-nogui" only
// when it carries a trusted signature of the publisher.
//
// Runs of separate processes exclude each other with the two-hour lock
// "qvautoupdate_2_hour_lock.lck" of the install folder's "qvupdates". Every
// outcome is told by files and log lines only.
#pragma once

#include <cstdint>

class QvString;

void DownloadAndRunAutoUpdateIfAppropriate();

// ---- Parts of the auto-update, for tests -------------------------------------

// The 100-byte proof-of-origin marker (qvdeployment.h keeps it altered).
void QvInstallerProofOfOriginMarker(unsigned char marker[100]);

// Whether the download carries the marker: at 304 bytes before its end, or
// at any start from 50,304 to 103 bytes before its end (not before its
// start).
bool QvDownloadCarriesProofOfOrigin(const QvString* download);

// The installer's file name from its address: the text after the last "/",
// "\" or "="; "qvinstall999" when that is shorter than 6 characters or is no
// plain file name (a character Windows forbids in names, or a control
// character).
void QvInstallerNameFromUrl(const QvString* url, QvString* name);
