#include "diagnostics/qvdiagnosticcommands.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/qvuplinkrun_test_support.h"
#include "qvsandbox.h"
#include "upload/qvzip.h"

TEST(QvDiagnosticCommandsTest, UnzipUnpacksIntoTheFolderAndReportsWhatFailed) {
    QvSandbox sandbox;
    QvString zip("C:\\Users\\logs.zip");
    QvString entry("top/notes.txt");
    ASSERT_TRUE(QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>("hello"), 5,
                                        &entry, 0, false));
    QvHandlerAnswer done =
        QvRunHandler(QvSimpleUnzipToFolderCommand,
                     {"-simple_unzip_to_folder", "C:\\Users\\logs.zip", "C:\\Users\\out"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\out\\notes.txt"), "hello");

    // A missing zip is reported, the unpacking is tried all the same, and its
    // failure is reported too; the exit code stays 0.
    QvHandlerAnswer missing =
        QvRunHandler(QvSimpleUnzipToFolderCommand,
                     {"-simple_unzip_to_folder", "C:\\Users\\none.zip", "C:\\Users\\out"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.err,
              "\nERROR: -simple_unzip_to_folder failed because no such file exists "
              "zipFileName=C:\\Users\\none.zip\n\n"
              "\nERROR: QvZip::QvSimpleUnZipToDir failed for zipFileName=C:\\Users\\none.zip, "
              "dstFolderName=C:\\Users\\out\n\n");
}

TEST(QvDiagnosticCommandsTest, DeleteFromInstallFolderSaysWhenItCouldNot) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\Program Files\\Quorvane\\old.txt", "x"));
    QvHandlerAnswer deleted = QvRunHandler(
        QvDelFromInstallDirCommand, {"-delfrominstalldir", "C:\\Program Files\\Quorvane\\old.txt"});
    EXPECT_EQ(deleted.out, "");
    EXPECT_FALSE(sandbox.ReadFile("C:\\Program Files\\Quorvane\\old.txt") == "x");

    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\keep.txt", "x"));
    QvHandlerAnswer outside =
        QvRunHandler(QvDelFromInstallDirCommand, {"-delfrominstalldir", "C:\\Users\\keep.txt"});
    EXPECT_EQ(outside.exitCode, 0);
    EXPECT_EQ(outside.out, "Could not delete one or more file system objects.\n");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\keep.txt"), "x");
}

TEST(QvDiagnosticCommandsTest, ThreadInfoShowsTheValuesItWasGiven) {
    QvSandbox sandbox;
    QvHandlerAnswer answer = QvRunHandler(QvThreadInfoCommand, {"-threadinfo", "2", "1048576"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("---------------------------------------------------------\n"
                               " Num Threads Already Running is 2\n"
                               " Estimated Num Bytes New Thread Will Use is 1048576\n"
                               "---------------------------------------------------------\n"
                               "Max number of upload threads for this computer: ",
                               0),
              0u)
        << answer.out;
    EXPECT_NE(answer.out.find("\nIs it safe to launch another upload thread: "), std::string::npos);
}

TEST(QvDiagnosticCommandsTest, MyIpAddressNamesTheAddressOfThisComputer) {
    QvSandbox sandbox;
    QvHandlerAnswer answer = QvRunHandler(QvMyIpAddressCommand, {"-myipaddress"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("MyIpAddress: ", 0), 0u);
    EXPECT_EQ(answer.out.back(), '\n');
}
