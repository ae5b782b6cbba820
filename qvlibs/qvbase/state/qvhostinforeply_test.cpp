// Facts read from the last host-information reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kReply[] = "qvreports\\qvdc_synchostinfo.xml";

class QvHostInfoReplyTest : public QvStateTest {
protected:
    // Each call first removes the reply, so the null case meets a missing file and no case reads
    // the one before it. The ASSERT leaves only this helper: a failed write is reported, but the
    // calling test goes on.
    void Reply(const char* attributes) {
        std::remove(sandbox_.HostPath(std::string(kStateDataDir) + kReply).c_str());
        if (attributes != nullptr) {
            ASSERT_TRUE(WriteData(kReply, std::string("<?xml version=\"1.0\" ?>\n<contents>\n<info ") +
                                              attributes + " />\n</contents>\n"));
        }
    }
};

TEST_F(QvHostInfoReplyTest, SafetyFreezeAndItsHint) {
    struct Case {
        const char* attributes;  // null: no reply
        bool frozen;
        const char* hint;
    } cases[] = {
        {nullptr, false, "not_frozen"},
        {"safety_frozen=\"not_frozen\"", false, "not_frozen"},
        {"safety_frozen=\"NOT_FROZEN\"", true, "NOT_FROZEN"},  // the exact compare fails
        {"safety_frozen=\"FALSE\"", false, "not_frozen"},
        {"safety_frozen=\"None\"", false, "not_frozen"},
        {"safety_frozen=\"no\"", false, "not_frozen"},
        {"safety_frozen=\"too_many_deletes\"", true, "too_many_deletes"},
        {"other=\"1\"", false, "not_frozen"},
    };
    for (const Case& c : cases) {
        Reply(c.attributes);
        // The old text shows that each call overwrites the hint, also when it returns false early.
        QvString hint("stale");
        EXPECT_EQ(c.frozen, QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(&hint))
            << (c.attributes ? c.attributes : "-");
        EXPECT_STREQ(c.hint, hint.GetCStr());
    }
    // Two cases freeze, but the logged line ends in the hint, so the NOT_FROZEN case is not
    // counted here.
    EXPECT_EQ(1, log_.CountLines("ERROR QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml - "
                                 "client is safety_frozen with hint: too_many_deletes"));
}

// Ten bytes is one under the smallest usable reply, so the file is there and readable yet refused
// on every attempt.
TEST_F(QvHostInfoReplyTest, ATinyReplyIsReadTwentyTimesThenNotFrozen) {
    ASSERT_TRUE(WriteData(kReply, "<i safe=1>"));  // 10 bytes
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    QvString hint;
    EXPECT_FALSE(QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(&hint));
    EXPECT_STREQ("not_frozen", hint.GetCStr());
    // There is no wait after the twentieth read, hence 19 waits and 5700 ms of the sandbox clock
    // rather than 6000.
    EXPECT_EQ(19 * 300, sandbox_.Clock().SleptMilliseconds() - before);
}

TEST_F(QvHostInfoReplyTest, GroupAccountAndGeolocation) {
    struct Case {
        const char* attributes;
        bool group;
        bool geolocation;
    } cases[] = {
        {nullptr, false, false},
        {"group_id=\"\" qvgeoloc=\"True\"", false, true},
        {"group_id=\"None\" qvgeoloc=\"yes\"", false, false},
        {"group_id=\"g-1234\" qvgeoloc=\"true\"", true, true},
        {"other=\"1\"", false, false},
    };
    // Both functions run once per case on the same reply, so the log counts below are sums over
    // the whole table.
    for (const Case& c : cases) {
        Reply(c.attributes);
        EXPECT_EQ(c.group, QvUiUtil::HostIsInGroupAccount()) << (c.attributes ? c.attributes : "-");
        EXPECT_EQ(c.geolocation, QvUiUtil::GetQvGeolocFlag()) << (c.attributes ? c.attributes : "-");
    }
    // Only the null case has no file to read; an empty or absent group_id is not a read error and
    // logs nothing.
    EXPECT_EQ(1, log_.CountLines("ERROR: Could not read the data from qvdc_synchostinfo.xml"));
    // The two are the missing file and the reply that holds only other="1". The value "yes" is
    // found, so it does not count.
    EXPECT_EQ(2, log_.CountLines(
                     "INFO: Could not read qvgeoloc from qvdc_synchostinfo.xml so we are returning "
                     "false."));
}

}  // namespace
