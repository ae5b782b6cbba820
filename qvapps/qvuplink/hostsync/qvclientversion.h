// The client-version exchange: the engine describes this computer's backup
// in one XML element (the client-version report), scrambles it and posts it
// to the central authority's "api/clientversion.xml"; the answer, the
// client-version file, is kept as "qvupdates\clientversion.xml" of the data
// folder and carries the data centre's orders: self-destruction
// ("qvupdates\qvflag_selfdestructflag.txt") and self-heal requests
// ("qvreports\qvheal_request.txt").
//
// Runs on the engine's main thread.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// DoFetchClientVersionXml's results.
enum QvClientVersionFetchResult {
    kQvClientVersionFetched = 1,    // the file was fetched, is valid and is in *reply
    kQvClientVersionNoNetwork = 2,  // the post failed
    kQvClientVersionOtherError = 3, // null argument, no updates folder, no memory, bad answer
};

// The client-version file: "clientversion.xml" in the data folder's
// "qvupdates".
QvString QvClientVersionFilePath();

// Builds and posts the report, stores the answer and carries out its
// orders. *reply receives the answer when the result is 1.
int DoFetchClientVersionXml(QvString* reply);

// ---- Parts of the exchange, for tests ---------------------------------------

// The whole report, from the settings read afresh: the first "info" element of "qvscanners\filestats.xml"
// (or the default element) with its 24 category counts renamed "zz_...",
// the "account" attribute first, the report attributes, " />", and the
// "version" attribute before " plat=". *upgradeActionsSent tells whether the
// report carries "upgrade_actions", *reportTime the time that report was
// taken (both may be null).
void ComposeClientVersionReport(QvString* report, bool* upgradeActionsSent, int64_t* reportTime);
