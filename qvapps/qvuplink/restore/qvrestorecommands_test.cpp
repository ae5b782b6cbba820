/*
 * Calls one handler under both spellings of its option, with no arguments after it, and expects
 * the same refusal each time: exit code 1, empty standard output, one fixed error line.
 */
#include "restore/qvrestorecommands.h"

#include <gtest/gtest.h>

#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"

TEST(QvRestoreCommandsTest, DownloadLastRestoreIsSwitchedOff) {
    QvSandbox sandbox;
    for (const char* option : {"-downloadlastrestore", "-downloadlastrestore_hex"}) {
        QvHandlerAnswer answer = QvRunHandler(QvDownloadLastRestoreCommand, {option});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err, "downloadlastrestore functionality is disabled for now. Exiting.\n");
    }
}
