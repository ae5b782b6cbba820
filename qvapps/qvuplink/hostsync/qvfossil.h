// The search for another backup product's identity: whether a product that
// keeps an identity file ".identity" in a folder of its own
// (kQvFossilProductFolderName, qvdeployment.h) was installed here, and its
// identity GUID (the value of the file's "guid=" line, normally 18
// characters). The file found last is cached as "qvreports\qvfossil_cache.txt"
// so later searches need not walk the user profiles.
#pragma once

class QvString;

// *text receives the identity (or an "err_fossil_a" to "err_fossil_d" code,
// or an empty text for an identity file without a "guid=" line) and the
// result is true once a cache or identity file with text was read; false
// (text empty) when none was found, the one found holds fewer than 15
// characters, or text is null.
bool My_Qvuplink_HuntForFossil(QvString* text);
