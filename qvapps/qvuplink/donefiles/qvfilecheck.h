// The file check: the cluster authority compares its copies of this
// computer's done files with the local ones. The request ("api/filecheck")
// describes every done file as its last push left it: the verify element of
// its push stats file, or one recalculated from the done file's present
// contents when the done file changed since, or the stats file is missing or
// incomplete. The stats file records a push: a recalculation replaces it
// only when the done file is still the size that was pushed (an incomplete
// record), never for bytes not yet pushed, which the resend then sends.
#pragma once

class QvString;

// Sends the file check and hands back the data centre's reply unchanged in
// *reply (emptied first; required); a copy with one inserted line is kept as
// "qvreports\qvdc_filecheck.xml". True when the post succeeded and the reply's
// "file_check_is_clean" is "true" or "false" (any case). False, with no
// request sent, when the public key cannot be read, the done-file folder
// cannot be listed, or a recalculation fails. Takes no lock.
bool DoFileCheck(QvString* reply);
