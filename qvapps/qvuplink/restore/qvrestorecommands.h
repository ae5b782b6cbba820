// The engine's restore commands: the sign-in dialogue that leads to the list
// of prepared restores, the restore information, and the ranged download of
// one piece of a restore archive.
//
// The sign-in dialogue is carried by the caller across runs: each run makes
// one step and prints, on standard error, what the next run needs (the API
// URL to use and the account authorization token, which the log shows
// masked). Only the restore list and the "TRUE:"/"FALSE:"/"FAILED:" answers
// go to standard output:
//
//   -restorelist <api> <e-mail>             -> asks for the password, or for
//                                              single sign-on (its URL)
//   -restorelist <api> <e-mail> <password>  -> the list, or asks for a
//                                              second factor
//   -restorelist_2nd_factor <api> <e-mail> <code> <sms flag> <token>
//   -restorelist_sso_verify <api> <e-mail> <sso url> <token>
//
// The plain forms take e-mail addresses, passwords and codes as they are and
// hex-encode them; the "_hex" forms take them hex-encoded already. Each
// command returns exit code 0 once it has answered unless said otherwise.
#pragma once

class QvUplinkRun;

// "-restoreinfo[_hex] <e-mail> <password> <second-factor code> <token>
// <data-centre url>": "TRUE:" and the data centre's reply, its
// " qv_auth_token=" attribute set apart by empty lines, or
// "FALSE:http_post_err".
int QvRestoreInfoCommand(QvUplinkRun& run);

// "-restorelist[_hex] <api url> <e-mail> [<password>]": the first step of
// the sign-in dialogue, and the list once signed in.
int QvRestoreListCommand(QvUplinkRun& run);

// "-restorelist_2nd_factor[_hex] <api url> <e-mail> <code> <sms flag>
// <token>": presents the second factor (sent by text message when the flag
// begins with "t" or "T", else from an authenticator app); the list once
// signed in.
int QvRestoreListSecondFactorCommand(QvUplinkRun& run);

// "-restorelist_sso_verify[_hex] <api url> <e-mail> <sso url> <token>":
// single sign-on through the user's browser and the engine's answer server
// (the install folder's "qvuplink.exe"); the list once signed in.
int QvRestoreListSsoVerifyCommand(QvUplinkRun& run);

// "-restorezipdownload[_hex] <e-mail> <password> <token> <local file>
// <restore id> <first byte> <byte count> <host GUID> <data-centre url>":
// downloads one byte range of a prepared restore archive, checks its SHA-1
// and writes it as the whole local file: "TRUE:no_reason" or a "FALSE:"
// reason. Exit code 1 for a host GUID that is not 24 characters, a reply
// without its SHA-1 marker or with a wrong SHA-1, and a file that cannot be
// written.
int QvRestoreZipDownloadCommand(QvUplinkRun& run);

// "-downloadlastrestore" and its "_hex" form: switched off; says so on
// standard error and ends with exit code 1.
int QvDownloadLastRestoreCommand(QvUplinkRun& run);

// "-threadpull <instruction file> <scrambled password> [<scrambled token>]":
// fetches one block of a restore archive for the restore downloader
// (qvfetchworkermode.h) and prints the SUCCESS or FAILED line; a missing
// instruction file is answered through the results file and on standard
// error. An absent token is empty. Exit code 0.
int QvThreadPullCommand(QvUplinkRun& run);
