// The file check: the cluster authority compares its copies of this
// computer's done files with the local ones. The request ("api/filecheck")
// describes every done file as its last push left it: the verify element of
// its push stats file, or one recalculated from the done file's present
// contents (which also replaces the stats file) when the done file changed
// since, or the stats file is missing or incomplete.
#pragma once

class QvString;

// Sends the file check and hands back the data centre's reply unchanged in
// *reply (emptied first; required); a copy with one inserted line is kept as
// "qvreports\qvdc_filecheck.xml". True when the post succeeded and the reply's
// "file_check_is_clean" is "true" or "false" (any case). False, with no
// request sent, when the public key cannot be read, the done-file folder
// cannot be listed, or a recalculation fails. Takes no lock.
bool DoFileCheck(QvString* reply);
