#include "host/qvguiapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace {

// Makes the application with a screen that cannot be reached; ends with 0
// when it was made.
void StartWithoutAScreen() {
    setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    static int argc = 1;
    static char name[] = "qvgui_tests";
    static char* argv[] = {name, nullptr};
    QvCreateApplication(argc, argv);
    std::_Exit(0);
}

// A window program whose screen cannot be reached (its platform plugin is
// missing, refused by the disk, or finds no display) cannot start: it says
// so and ends with exit code 1, never by an abort that looks like a crash.
TEST(QvCreateApplicationTest, AnApplicationThatCannotStartEndsWithExitCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithoutAScreen(), ::testing::ExitedWithCode(1), "the program cannot start");
}

}  // namespace
