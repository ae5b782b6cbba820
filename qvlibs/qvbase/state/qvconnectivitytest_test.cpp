#include <gtest/gtest.h>

#include "state/qvstate_test_support.h"

namespace {

class QvLookInFileTest : public QvStateTest {};

}  // namespace

TEST_F(QvLookInFileTest, FindsTheTextWithoutRegardToCase) {
    ASSERT_TRUE(WriteData("answer.txt", "<HTML><Head>"));
    ASSERT_TRUE(WriteData("empty.txt", ""));
    QvString answer(std::string(std::string(kStateDataDir) + "answer.txt").c_str());
    QvString empty(std::string(std::string(kStateDataDir) + "empty.txt").c_str());
    QvString missing(std::string(std::string(kStateDataDir) + "missing.txt").c_str());
    EXPECT_TRUE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, "<body"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, ""));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&empty, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&missing, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, nullptr));
    EXPECT_NE(log_.Text().find("ERROR: QvUiUtil::LookInFileForStringIgnoreCase illegal NULL arg "
                               "strToVerify"),
              std::string::npos);
}
