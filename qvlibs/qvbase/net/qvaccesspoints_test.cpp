/*
 * Checks the list of names and the comparator on small scans made by hand. Fill and Texts convert
 * between standard strings and the library's lists, so that expected results can be written as
 * plain literals.
 */
#include "net/qvaccesspoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text/qvstringvector.h"

namespace {

void Fill(QvStringVector* list, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        list->AddCopy(text.c_str());
    }
}

std::vector<std::string> Texts(const QvStringVector& list) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        texts.push_back(list.GetAt(i)->GetCStr());
    }
    return texts;
}

TEST(QvAccessPointsTest, NamesAreListedOnceAtTheirStrongestAccessPoint) {
    QvStringVector names, addresses, qualities, output;
    Fill(&names, {"Cafe", "Home", "", "Office", "Home", "Lab"});
    Fill(&addresses, {"aa", "bb", "cc", "dd", "ee", "ff"});
    // Sorted, this reads: the empty name 99, Home 90, Office 70, Cafe 55, Home 40, Lab 0, as "x"
    // is no number. The empty name and the second Home drop out.
    Fill(&qualities, {"55", "40", "99", "70", "90", "x"});
    // Must be gone afterwards, as the list is replaced and not appended to.
    output.AddCopy("stale");
    ListWirelessNetworkNamesByQuality(&names, &addresses, &qualities, &output);
    EXPECT_EQ(Texts(output), (std::vector<std::string>{"Home", "Office", "Cafe", "Lab"}));
    ListWirelessNetworkNamesByQuality(nullptr, nullptr, nullptr, &output);
    EXPECT_EQ(output.GetCount(), 0);
}

TEST(QvAccessPointsTest, ComparatorSortsStrongestFirstAsQsortWould) {
    QvAccessPointRecord weak, strong, noNumber;
    weak.quality.Set("7");
    strong.quality.Set("80");
    noNumber.quality.Set("strong");
    QvAccessPointRecord* records[] = {&weak, &noNumber, &strong};
    // Sorts an array of pointers, so the element size is that of a pointer: 80, 7, then 0 for the
    // text.
    std::qsort(records, 3, sizeof records[0], CompareAccessPointsByQualityDesc);
    EXPECT_EQ(records[0], &strong);
    EXPECT_EQ(records[1], &weak);
    EXPECT_EQ(records[2], &noNumber);
    EXPECT_EQ(CompareAccessPointsByQualityDesc(&records[0], &records[0]), 0);
    FreeAccessPointRecord(nullptr);
}

}  // namespace
