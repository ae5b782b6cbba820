// The wireless networks a network picker offers: one record per access point
// of a scan (WirelessAccessPointsQuery's three lists), ordered by link
// quality, strongest first, and each network name listed once.
#pragma once

#include "text/qvstring.h"

class QvStringVector;

// One access point: its network name, hardware address (BSSID) and link
// quality as decimal text ("0" to "99"). Made with new; freed by
// FreeAccessPointRecord, the element-free callback of a QvVector of them.
struct QvAccessPointRecord {
    QvString name;
    QvString hardwareAddress;
    QvString quality;
};

// A qsort comparator over an array of QvAccessPointRecord pointers: the
// qualities read as 64-bit decimal numbers (anything else counts as 0); 0
// when equal, 1 when the second record's is higher, -1 when it is lower, so
// the strongest comes first. A null record counts as quality 0.
int CompareAccessPointsByQualityDesc(const void* first, const void* second);

// Deletes a record made with new; null does nothing.
void FreeAccessPointRecord(void* record);

// Empties output (nothing when null), then lists every non-empty network name
// of the scan once, at the place of its strongest access point (equal
// qualities keep the scan's order). The three lists run in parallel; an entry
// missing from a shorter list counts as empty. Null lists count as empty.
void ListWirelessNetworkNamesByQuality(const QvStringVector* names,
                                       const QvStringVector* hardwareAddresses,
                                       const QvStringVector* qualities, QvStringVector* output);
