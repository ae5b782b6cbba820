// The send-logs dialog's texts for the status codes of a log upload.
#include <gtest/gtest.h>

#include <string>

#include "qvpanel_test_support.h"

namespace {

// Checks the wording for upload status codes against a set of texts written before each test. Most
// keys get a sentence of their own, so the comparison shows which key a code led to and whether
// the number was added behind it.
class QvSendLogsTextsTest : public QvPanelTest {
protected:
    QvSendLogsTextsTest() {
        WriteInterfaceTexts(
            "Success_Str=\"Sent.\" SendLogsError_Prepare=\"Could not prepare\" "
            "SendLogsError_No_Hguid=\"No computer\" SendLogsError_Start=\"Could "
            "not start\" SendLogsError_Rate_Limit=\"Too many\" "
            "SendLogsError_Upload=\"Could not upload\" "
            "SendLogsError_Finish=\"Could not finish\" Error=\"Error\"");
    }
};

TEST_F(QvSendLogsTextsTest, EveryCodeOfTheTable) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // 1005 and 4002 lie in gaps of the table and -7 outside it, so they fall back to the general
    // error with their number. Only 0 and 2010 come without one.
    const Case cases[] = {
        {0, "Sent."},
        {1001, "Could not prepare (1001)"},
        {1002, "Could not prepare (1002)"},
        {1003, "No computer (1003)"},
        {1004, "Could not prepare (1004)"},
        {1005, "Error (1005)"},
        {2001, "Could not start (2001)"},
        {2009, "Could not start (2009)"},
        {2010, "Too many"},
        {2011, "Could not start (2011)"},
        {2012, "No computer (2012)"},
        {3001, "Could not upload (3001)"},
        {3010, "Could not upload (3010)"},
        {4001, "Could not upload (4001)"},
        {4002, "Error (4002)"},
        {4003, "Could not upload (4003)"},
        {5001, "Could not finish (5001)"},
        {-7, "Error (-7)"},
    };
    for (const Case& c : cases) {
        QvString text("stale");
        QvUiUtil::GetSendLogsStatusText(c.code, &text);
        EXPECT_STREQ(c.text, text.GetCStr()) << c.code;
    }
    // Passes if the call returns: a null target has to be ignored.
    QvUiUtil::GetSendLogsStatusText(0, nullptr);
}

}  // namespace
