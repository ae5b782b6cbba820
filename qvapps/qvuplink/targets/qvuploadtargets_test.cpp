/*
 * Checks the parts of the upload target code that need no server: reading the pod member from an
 * address, the form of storage ids, the choice of fallbacks and the reading of an API server's
 * reply. The first two run through tables of good and bad input. The fallback tests pass (cvt,
 * url) pairs through one helper and compare the slots as text. The reply tests fill the slots with
 * a marker first, so that a refused reply can be shown to leave them alone.
 */
#include "targets/qvuploadtargets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/qvstate_test_support.h"

namespace {

using Strings = std::vector<std::string>;

TEST(QvUploadTargetsTest, PodMemberComesFromItsPlaceInThePodUrl) {
    const struct {
        const char* url;
        bool ok;
        const char* member;
    } cases[] = {
        {"https://pod-000-1234-07.quorvane.com/", true, "07"},
        {"https://pod-000-1234-7x.quorvane.com/", false, "00"},
        {"http://pod-000-1234-42.quorvane.com/", true, "42"},
        {"https://ul100-v001.quorvane.dev/", false, "00"},
        {"https://pod-000-1234-", false, "00"},
        {"https://pod-000-1234-9", false, "00"},
    };
    for (const auto& c : cases) {
        const QvString url(c.url);
        // Starts as "xx" so that the "00" expected on failure must have been written by the call.
        QvString member("xx");
        EXPECT_EQ(c.ok, GetTwoDigitPodMemberFromPodUrl(&url, &member)) << c.url;
        EXPECT_STREQ(c.member, member.GetCStr()) << c.url;
    }
    QvString member;
    // A null address still sets the member to "00"; a null member, further down, only makes the
    // call return false.
    EXPECT_FALSE(GetTwoDigitPodMemberFromPodUrl(nullptr, &member));
    EXPECT_STREQ("00", member.GetCStr());
    const QvString url("https://pod-000-1234-07.quorvane.com/");
    EXPECT_FALSE(GetTwoDigitPodMemberFromPodUrl(&url, nullptr));
}

TEST(QvUploadTargetsTest, StorageIdMustHaveItsShape) {
    // The second id shows that the places after "v" and "t" are not limited to digits: lower-case
    // letters and underscores pass as well.
    for (const char* good : {"c001_v0000681_t0005", "c100_vabcdefg_t____"}) {
        const QvString cvt(good);
        EXPECT_TRUE(QvIsValidStorageId(&cvt)) << good;
    }
    // Each id breaks one rule: one character short, upper-case "C", no "v", no "t", an upper-case
    // letter among the last four, and a dash in place of an underscore.
    for (const char* bad : {"c001_v0000681_t000", "C001_v0000681_t0005", "c001_x0000681_t0005",
                            "c001_v0000681_x0005", "c001_v0000681_t000A", "c001-v0000681_t0005"}) {
        const QvString cvt(bad);
        EXPECT_FALSE(QvIsValidStorageId(&cvt)) << bad;
    }
}

// The fallbacks of a table of (cvt, url) pairs, as "cvt@url" per slot.
Strings Fallbacks(const std::vector<std::pair<std::string, std::string>>& slots) {
    // These tables outlive the call, so every slot is reset below; otherwise targets from an
    // earlier table would leak into the next one. No more than kQvNumUploadSlots pairs may be
    // passed.
    static QvString cvts[kQvNumUploadSlots], urls[kQvNumUploadSlots];
    static QvString fallbackCvts[kQvNumUploadSlots], fallbackUrls[kQvNumUploadSlots];
    for (int i = 0; i < kQvNumUploadSlots; ++i) {
        cvts[i].Clear();
        urls[i].Clear();
        // "old" marks a fallback that the assignment did not touch.
        fallbackCvts[i].Set("old");
        fallbackUrls[i].Set("old");
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        cvts[i].Set(slots[i].first.c_str());
        urls[i].Set(slots[i].second.c_str());
    }
    // Only the slots of the given pairs are offered, so the cleared ones behind them are neither
    // filled nor searched.
    AssignUploadFallbacks(static_cast<int>(slots.size()), &cvts, &urls, &fallbackCvts,
                          &fallbackUrls);
    Strings result;
    for (size_t i = 0; i < slots.size(); ++i) {
        result.push_back(std::string(fallbackCvts[i].GetCStr()) + "@" + fallbackUrls[i].GetCStr());
    }
    return result;
}

TEST(QvUploadTargetsTest, FallbackLiesInAnotherVaultWhenThereIsOne) {
    // Vaults 1, 1, 2: each slot takes the next slot of another vault,
    // searching after itself first.
    EXPECT_EQ(Strings({"c001_v0000002_t0001@u2", "c001_v0000002_t0001@u2",
                       "c001_v0000001_t0001@u0"}),
              Fallbacks({{"c001_v0000001_t0001", "u0"},
                         {"c001_v0000001_t0002", "u1"},
                         {"c001_v0000002_t0001", "u2"}}));
}

// With every slot in vault 1, a slot looks for another with the same storage id. Slots 0 and 2
// share one and point at each other; slot 1 has no twin and keeps its own target, as does the lone
// slot of the second table.
TEST(QvUploadTargetsTest, OneVaultFallsBackToAnIdenticalTargetOrItself) {
    EXPECT_EQ(Strings({"c001_v0000001_t0001@u2", "c001_v0000001_t0002@u1",
                       "c001_v0000001_t0001@u0"}),
              Fallbacks({{"c001_v0000001_t0001", "u0"},
                         {"c001_v0000001_t0002", "u1"},
                         {"c001_v0000001_t0001", "u2"}}));
    EXPECT_EQ(Strings({"c001_v0000001_t0001@u0"}), Fallbacks({{"c001_v0000001_t0001", "u0"}}));
}

// Slot 1 is the only one in vault 2, so it would be the first choice for both others if it had a
// URL. They pair up within vault 1 instead.
TEST(QvUploadTargetsTest, SlotsWithoutUrlTakeNoPart) {
    // Slot 1 has no URL: it keeps its old fallback and is nobody's fallback.
    EXPECT_EQ(Strings({"c001_v0000001_t0001@u2", "old@old", "c001_v0000001_t0001@u0"}),
              Fallbacks({{"c001_v0000001_t0001", "u0"},
                         {"c001_v0000002_t0001", ""},
                         {"c001_v0000001_t0001", "u2"}}));
}

class QvApiReplyTest : public QvStateTest {
protected:
    // Returns the targets read, each followed by a space, or "fault: " and the reason.
    std::string Read(const std::string& json, int count) {
        for (int i = 0; i < kQvNumUploadSlots; ++i) {
            cvts_[i].Set("kept");
            urls_[i].Set("kept");
        }
        const QvString reply(json.c_str());
        QvString fault;
        if (!QvReadUploadTargetsFromApiReply(&reply, count, &cvts_, &urls_, &fault)) {
            // A refused reply must not reach the table, even when its first target was good and
            // only a later one is bad.
            EXPECT_STREQ("kept", cvts_[0].GetCStr());
            return std::string("fault: ") + fault.GetCStr();
        }
        std::string targets;
        for (int i = 0; i < count; ++i) {
            targets += std::string(cvts_[i].GetCStr()) + "@" + urls_[i].GetCStr() + " ";
        }
        return targets;
    }
    // The values go into the JSON without escaping, so a tab in a storage id reaches the reader as
    // a raw character.
    static std::string Target(const std::string& cvt, const std::string& url) {
        return "{\"cvt\": \"" + cvt + "\", \"url\": \"" + url + "\"}";
    }
    QvString cvts_[kQvNumUploadSlots];
    QvString urls_[kQvNumUploadSlots];
};

TEST_F(QvApiReplyTest, TakesExactlyTheTargetsAskedFor) {
    const std::string a = Target("c100_v0000001_t0001", "https://pod-100-0001-01.quorvane.dev/");
    const std::string b = Target("c100_v0000002_t0001", "https://pod-100-0002-02.quorvane.dev/");
    EXPECT_EQ("c100_v0000001_t0001@https://pod-100-0001-01.quorvane.dev/ "
              "c100_v0000002_t0001@https://pod-100-0002-02.quorvane.dev/ ",
              Read("{\"uploadTargets\": [" + a + ", " + b + "]}", 2));
    // Too few targets refuse the whole reply; the two good ones are not used.
    EXPECT_EQ("fault: uploadTargets holds 2 objects, asked for 3",
              Read("{\"uploadTargets\": [" + a + ", " + b + "]}", 3));
    EXPECT_EQ("fault: no uploadTargets list in the reply", Read("{\"targets\": []}", 1));
    // Objects are counted from 0, so the bad one here is the second. The good first one must not
    // have been stored either, which Read checks.
    EXPECT_EQ("fault: uploadTargets object 1 has a bad cvt=x100_v0000002_t0001",
              Read("{\"uploadTargets\": [" + a + ", " +
                       Target("x100_v0000002_t0001", "https://pod/") + "]}",
                   2));
    // Uploads and the authorization token go to this address: only https.
    EXPECT_EQ("fault: uploadTargets object 0 has a url not beginning with https://, "
              "url=http://pod-100-0001-01.quorvane.dev/",
              Read("{\"uploadTargets\": [" +
                       Target("c100_v0000001_t0001", "http://pod-100-0001-01.quorvane.dev/") + "]}",
                   1));
}

// A storage id is written into done lines and requests as it comes: one of
// the right length that is not of the form is refused like any other.
TEST_F(QvApiReplyTest, StorageIdsOfTheRightLengthButNotTheFormAreRefused) {
    // A good target comes first in each reply, so the fault has to name object 1 and slot 0 has to
    // stay as it was.
    const std::string good = Target("c100_v0000001_t0001", "https://pod-100-0001-01.quorvane.dev/");
    const char* const bad[] = {
        "c100_v000\t001_t0001",  // a tab would split the done line
        "c100_v0000001 t0001",   // a space
        "c100_V0000001_t0001",   // upper case
        "c100_x0000001_t0001",   // no "v" at 5
        "c100_v0000001_x0001",   // no "t" at 14
        "c100_v0000001_t000-",   // a dash
    };
    for (const char* cvt : bad) {
        SCOPED_TRACE(cvt);
        const std::string reply = "{\"uploadTargets\": [" + good + ", " +
                                  Target(cvt, "https://pod-100-0002-02.quorvane.dev/") + "]}";
        const std::string read = Read(reply, 2);
        // rfind with position 0 tests only the beginning, so the message must name object 1 but
        // its further wording is left open.
        EXPECT_EQ(0u, read.rfind("fault: uploadTargets object 1 ", 0)) << read;
    }
}

}  // namespace
