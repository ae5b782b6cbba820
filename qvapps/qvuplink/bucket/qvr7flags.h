// The flags word of the bucket tools: one word of single-letter flags after
// the option ("-rvt73x"), each letter found anywhere in the word. Every tool
// hands the whole word on to the functions and workers it uses; each tests
// only the letters that concern it.
//
//   h help of the sync        z no option          r recursive (always)
//   v verbose                 n dry run            tN N worker processes
//   m make the bucket         p a made bucket is allPublic
//   f force (no effect)       s no last-modified suffix in stored names
//   x delete old versions instead of hiding them
#pragma once

#include "text/qvstring.h"

// The number of worker processes the word asks for with "t" and the digits
// after it ("-rvt73x" 73, "-t4rv" 4). 1 without "t" (silently) and for a
// malformed or out-of-range number (0 to 1,000), with a log line; 0 stays 0
// and the callers treat it like 1.
int R7_GetNumThreadsFromFlagOptions(const QvString& flagOptions);

// Whether the word holds the letter (case-sensitive).
inline bool R7_FlagsHave(const QvString& flagOptions, char letter) {
    return flagOptions.ContainsChar(letter);
}
