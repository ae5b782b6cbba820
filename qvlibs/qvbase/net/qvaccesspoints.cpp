/*
 * Turns the three parallel lists of a scan into one list of network names, strongest first. The
 * lists are joined into records, pointers to these are sorted by quality, and a name is then taken
 * at its first appearance. Missing entries and null lists become empty text on the way in, so the
 * later steps need no checks for them.
 */
#include "net/qvaccesspoints.h"

#include <algorithm>
#include <vector>

#include "text/qvstringvector.h"
#include "text/qvvector.h"

namespace {

int64_t QualityOf(const QvAccessPointRecord* record) {
    return record != nullptr ? record->quality.ToInt64(0) : 0;
}

const char* TextAt(const QvStringVector* list, int32_t index) {
    const QvString* text = list != nullptr ? list->GetAt(index) : nullptr;
    return text != nullptr ? text->GetCStr() : "";
}

}  // namespace

// Each argument points to an array element, itself a pointer, hence the double indirection. The
// values are compared, not subtracted, as a 64-bit difference may not fit an int.
int CompareAccessPointsByQualityDesc(const void* first, const void* second) {
    const int64_t a = QualityOf(*static_cast<const QvAccessPointRecord* const*>(first));
    const int64_t b = QualityOf(*static_cast<const QvAccessPointRecord* const*>(second));
    return a == b ? 0 : (b > a ? 1 : -1);
}

void FreeAccessPointRecord(void* record) {
    delete static_cast<QvAccessPointRecord*>(record);
}

void ListWirelessNetworkNamesByQuality(const QvStringVector* names,
                                       const QvStringVector* hardwareAddresses,
                                       const QvStringVector* qualities, QvStringVector* output) {
    if (output == nullptr) {
        return;
    }
    // Emptied before the inputs are read, so output must not be one of them.
    output->Clear();
    const int32_t count = names != nullptr ? names->GetCount() : 0;
    // Owns the records; order only borrows them and must not outlive it.
    QvVector records(FreeAccessPointRecord);
    std::vector<QvAccessPointRecord*> order;
    order.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        auto* record = new QvAccessPointRecord();
        record->name.Set(TextAt(names, i));
        record->hardwareAddress.Set(TextAt(hardwareAddresses, i));
        record->quality.Set(TextAt(qualities, i));
        records.Add(record);
        order.push_back(record);
    }
    // Stable, so equal qualities keep the scan's order, which qsort would not promise.
    std::stable_sort(order.begin(), order.end(),
                     [](const QvAccessPointRecord* a, const QvAccessPointRecord* b) {
                         return CompareAccessPointsByQualityDesc(&a, &b) < 0;
                     });
    for (const QvAccessPointRecord* record : order) {
        // With Home at 90 and 40 and Cafe at 55, Home is added first and its second record
        // skipped.
        if (!record->name.IsEmpty() && !output->Contains(&record->name)) {
            output->AddCopy(record->name.GetCStr());
        }
    }
}
