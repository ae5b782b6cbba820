// Helpers of the install-time account requests that are worth testing on
// their own. Internal to qvextra.
#pragma once

#include "text/qvstring.h"

// The nickname a computer is added to an account under: its short host name,
// "_" unless the name ends with one, and the date of a 14-digit local
// date-time ("YYYYMMDDhhmmss") as "YYYY_MM_DD".
QvString QvHttpHostNickname(const char* shortHostName, const char* localDateTime);

// The cluster number a request URL names: the three characters after
// "https://ca" or "http://ca" at its start, else "000".
QvString QvHttpClusterNumOfUrl(const QvString* url);
