// The engine runners against the real upload engine (a process of its own)
// and the local data centre: every answer shape the engine gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "state/qvenginerunners.h"
#include "qvpanel_engine_test_support.h"
#include "text/qvutil.h"

namespace {

class QvEngineRunnersRealEngineTest : public QvPanelRealEngineTest {
protected:
    void SetUp() override {
        QvPanelRealEngineTest::SetUp();
        WriteData("qvinfo.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                  "<myidentity online_hostname=\"annspc\" qvlogin=\"ann@example.com\" />\n"
                  "</contents>\n");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    std::string StoredKeyField(const std::string& name) {
        const std::string form = StoredFile(std::string("ca/") + kHguid + "/hostkey/form.json");
        const std::string marker = "{\"name\": \"" + name + "\", \"value\": \"";
        const size_t at = form.find(marker);
        if (at == std::string::npos)
            return "<missing>";
        const size_t start = at + marker.size();
        return form.substr(start, form.find('"', start) - start);
    }
    static std::string Hex(const char* text) {
        QvString hex;
        QvUtil::HexEncode(text, static_cast<int>(strlen(text)), &hex);
        return hex.GetCStr();
    }
};

TEST_F(QvEngineRunnersRealEngineTest, ClientVersionTrueAndFalse) {
    Control("POST", "localdc/clientversion",
            "<contents><revision num=\"3\" /><clientversion update_hguids_firstchar=\"\" />"
            "<release win32_version=\" 9.2.0.1 \" /></contents>");
    QvString version("unchanged");
    EXPECT_TRUE(QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version));
    EXPECT_STREQ("9.2.0.1", version.GetCStr());
    SetFault("api/clientversion.xml:status=500");
    version.Set("unchanged");
    EXPECT_FALSE(QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version));
    EXPECT_STREQ("unchanged", version.GetCStr());
    EXPECT_NE(std::string::npos, Log().find("RESULT->FALSE:err_no_network_to_datacenter"));
}

TEST_F(QvEngineRunnersRealEngineTest, PrivateKeyIsSetChangedAndAWrongOneRefused) {
    const QvString first("first phrase");
    const QvString second("second phrase");
    EXPECT_EQ(1, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(nullptr, &first));
    EXPECT_EQ("none", StoredKeyField("hexoldprivkey"));
    EXPECT_EQ(Hex("first phrase"), StoredKeyField("hexnewprivkey"));
    // The engine's answer names the wrong key.
    EXPECT_EQ(2, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&second, &second));
    EXPECT_NE(std::string::npos, Log().find("reason=\"invalid_oldkey\""));
    EXPECT_EQ(1, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&first, &second));
    EXPECT_EQ(Hex("second phrase"), StoredKeyField("hexnewprivkey"));
    // The data centre refuses: the engine answers FALSE.
    SetFault("api/hostkey:status=500");
    EXPECT_EQ(3, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&second, &first));
    // No key reached a log line, the panel's or the engine's.
    for (const char* phrase : {"first phrase", "second phrase"}) {
        EXPECT_EQ(std::string::npos, Log().find(Hex(phrase))) << phrase;
        EXPECT_EQ(std::string::npos, Log().find(phrase)) << phrase;
    }
}

TEST_F(QvEngineRunnersRealEngineTest, EngineHangingOnASlowDataCentreIsEnded) {
    // The data centre holds the engine's request, unanswered, until the
    // engine has been ended.
    SetFault("api/clientversion.xml:hold=120000");
    SetEngineRunnerTimeLimitForTesting(2);
    const auto start = std::chrono::steady_clock::now();
    QvString version("unchanged");
    EXPECT_FALSE(QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version));
    // Ended by the runner's limit, not by the data centre's answer at 120 s:
    // half that tells them apart on a busy machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_STREQ("unchanged", version.GetCStr());
    ClearFaults();
    Release();
}

TEST_F(QvEngineRunnersRealEngineTest, HostSyncRewritesTheHostInformation) {
    Control("POST", "localdc/hostinfo", "ibs_err=incorrect_ibs_code\nibs_hint=20240117_OFFICE-PC");
    QvUiUtil::RunQvuplinkSyncHostInfo(false, false);
    EXPECT_NE(std::string::npos,
              ReadData("qvreports\\qvdc_synchostinfo.xml").find("ibs_hint=\"20240117_OFFICE-PC\""));
    EXPECT_NE(std::string::npos, Log().find("-synchostinfo false false\nRESULT->TRUE:"));
}

}  // namespace
