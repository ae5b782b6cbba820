// The engine's install-time account commands ("-at_install_time_..."): the
// installer and the control panel ask the data centre about an account
// while a computer is installed or signed in. Each command makes exactly one
// request, prints one answer on standard output and keeps nothing: no state,
// no file.
//
// E-mail addresses, user ids, passwords, program and group ids and group
// tokens arrive as the lower-case hex of their UTF-8 bytes and are passed on
// unchanged. The account requests' answer is the data centre's XML reply,
// printed unchanged as "TRUE:" and the reply and a line feed; a request that
// failed prints "FALSE:http_post_err". Every command returns exit code 0
// once it has answered, whatever the answer; the option table's least
// argument count guards each one before it runs.
#pragma once

class QvUplinkRun;

// "-at_install_time_checkuser <url> <hex user id | none>": does the user
// exist?
int QvAtInstallTimeCheckUserCommand(QvUplinkRun& run);

// "-at_install_time_checkhguid <url> <host GUID> <ibs code> <public key file>":
// is the host GUID valid? "FALSE:could_not_read_user_pub_key_file" when the
// key file cannot be read.
int QvAtInstallTimeCheckHguidCommand(QvUplinkRun& run);

// "-at_install_time_checkauth <url> create_account|sign_in <hex e-mail>
// <hex password> [<region>]": may the address sign in or create an account?
// Any other instruction word is a command-line error: a message, the usage
// text and exit code 1, without a request.
int QvAtInstallTimeCheckAuthCommand(QvUplinkRun& run);

// "-at_install_time_addhost <url> <host GUID> <hex e-mail> <private key file>"
// and "-at_install_time_addhost_hex", whose key file is named in hex (in
// double quotes or not): adds the computer to the account.
// "FALSE:could_not_read_user_priv_key_file" when the key file cannot be read.
int QvAtInstallTimeAddHostCommand(QvUplinkRun& run);

// "-at_install_time_create_account_and_addhost <url> <host GUID> <hex e-mail>
// <hex password> <hex program id | none> <private key file> [<language>]
// [<hex group id>] [<hex group install token>]", its "_hex" form (the key
// file named in hex) and "-at_install_time_create_account_in_group_and_
// add_backup_client" (as the "_hex" form, the account made in a group): the
// language defaults to "default", the group values to "none".
int QvAtInstallTimeCreateAccountCommand(QvUplinkRun& run);

// "-at_install_time_authquery <api url> <hex user id> <hex password | none>":
// which sign-in method does the account use? "TRUE:" and a JSON text of the
// sign-in's answer ("responseInt" 2: a password, 3: single sign-on; the
// token, the API URL and the single-sign-on URL to go on with), else
// "FALSE:" and a JSON text of the answer's number alone. The log shows the
// token masked.
int QvAtInstallTimeAuthQueryCommand(QvUplinkRun& run);

// "-at_install_time_r7_present_sso_credentials <api url> <e-mail> <code>
// <token> [<port>]" and its "_hex" form (the e-mail and the code in hex:
// the code is whatever text the browser's redirect brought, blanks and
// quotes included, and must stay one argument): presents the single-sign-on
// code the browser's redirect to "http://localhost:<port>" delivered.
// Prints the cloud API's reply unchanged, without a line end; a request
// that failed, or a "_hex" code that is no hex, prints "FALSE:none" in
// front of whatever reply came.
int QvAtInstallTimePresentSsoCredentialsCommand(QvUplinkRun& run);
