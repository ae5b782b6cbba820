// The account's key pair made on this computer: the installer runs
// "-genpubprivkeypair_hex" to get the RSA key pair whose public half the
// data centre keeps and whose private half stays with the user.
#pragma once

class QvString;
class QvUplinkRun;

// "-genpubprivkeypair <public.pem> <private.pem>" and
// "-genpubprivkeypair_hex <hex name> <hex name>": makes a 2048-bit RSA key
// pair and writes the two PEM files, the private one readable by its owner
// alone. Answers "TRUE:no_reason", "FALSE:could_not_write_file" or
// "FALSE:no_reason" (no key pair made). Exit code 0.
int QvGenPubPrivKeyPairCommand(QvUplinkRun& run);

// Removes one pair of double quotes enclosing the whole text.
void QvRemoveEnclosingQuotes(QvString* text);
