// Removal of done lines that carry another computer's host GUID.
#pragma once

// Comments out, in every done file, each version-5 line whose fguid carries a
// host GUID other than this computer's (compared without regard to case)
// with "_purge_Invalid_HGUID_", and lines too short to be done lines
// ("_purge_RmFiNa_" below 145 characters, "_purge_RmFiNb_" for version-5 lines
// below 217); an empty line becomes " # HealingZCommentLine". Each rewritten
// file gets one bloat line. Runs at most once in 7 days (marker
// "qvbackup\qvlastcheckforinvalidhguid.dat", written before the work) and
// not at all without this computer's own host GUID. forceItToRun has no
// effect. True when a done file had a changed line.
bool CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(bool forceItToRun);
