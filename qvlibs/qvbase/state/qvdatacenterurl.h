// The addresses of the data centre: the central authority of this
// computer's cluster, as the install file names it, and the addresses derived
// from it.
#pragma once

class QvString;

// The kinds of address GetDataCenterUrlWithTrailingSlash gives.
enum QvDataCenterUrlKind {
    // The public web site: "http://www" in place of the central authority's
    // first 13 characters ("https://ca" and the cluster number).
    kQvUrlKindPublicWebSite = 0,
    // The account web site: "https://secure" in place of those 13 characters.
    kQvUrlKindAccountWebSite = 1,
    // The central authority itself: the install file's "qvcaurl", else its
    // "qvurl" with "//ul" turned into "//ca000", else the production central
    // authority of cluster 000 (logged).
    kQvUrlKindCentralAuthority = 2,
    // The cloud-storage API server of the same cluster: "https://api" in place
    // of "https://ca", and the cloud API's domain label in place of the
    // central authorities'.
    kQvUrlKindCloudApi = 4,
    // The help centre (a built-in address).
    kQvUrlKindHelpCentre = 5,
};

// Sets output to the address of the given kind, always ending with "/". The
// central authority's address is read from the install file once per process
// (under a lock; any thread may call). When that address does not begin
// "https://ca", kinds 0, 1 and 4 give their built-in production address
// (logged). An unknown kind gives the central authority's address (logged).
// A null output does nothing.
void GetDataCenterUrlWithTrailingSlash(QvString* output, int theTypeToRet);
