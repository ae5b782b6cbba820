/*
 * Drives a language reload from the settings file to the text table, once through a LocaleMonitor
 * thread woken by a named event and once by a direct call, and checks who holds a named mutex. The
 * language tests write qvinfo.xml into a sandbox, set a starting language and then look for a
 * changed or unchanged table. That table is one shared instance, so both clear it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "qvnamedevent.h"
#include "qvsandbox.h"
#include "qvwaituntil.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"

namespace {

TEST(LocaleMonitorTest, LanguageEventReloadsTheSettingsLanguageAndTellsTheWindow) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                  "<contents>\r\n<uilang qvui_locale=\"fr_FR\" />\r\n</contents>\r\n"));
    ASSERT_TRUE(SetUiLanguage("en_US"));
    // Atomic because the callback runs on the monitor's thread while the test polls the count
    // here.
    std::atomic<int> notices{0};
    const std::string event = "Global\\LocalRestore-{TEST-monitor}";
    auto monitor = std::make_unique<LocaleMonitor>();
    ASSERT_TRUE(monitor->Start(event, [&] { ++notices; }));
    EXPECT_TRUE(qvhost::SetNamedEventIfExists(event));
    ASSERT_TRUE(QvWaitUntil([&] { return notices.load() == 1; }));
    // The notice follows the load, so a count of 1 means the new language is already in place.
    EXPECT_EQ(UiStringTable::Instance().CurrentLanguage(), 5);
    // The same language again reloads and relabels with the same texts.
    EXPECT_TRUE(qvhost::SetNamedEventIfExists(event));
    ASSERT_TRUE(QvWaitUntil([&] { return notices.load() == 2; }));
    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());
    monitor.reset();
    EXPECT_FALSE(qvhost::SetNamedEventIfExists(event));  // nobody waits any more
    UiStringTable::Instance().Clear();
}

TEST(LocaleMonitorTest, SettingsWithoutALanguageChangeNothing) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml", "<contents/>"));
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    int notices = 0;
    EXPECT_FALSE(ReloadUiLanguage([&] { ++notices; }));
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(UiStringTable::Instance().CurrentLanguage(), 6);
    UiStringTable::Instance().Clear();
}

TEST(NamedMutexTest, SecondHolderFindsTheFirstUntilItLetsGo) {
    QvSandbox sandbox;
    qvhost::QvNamedMutex first, second;
    // Starts as true so that the check below proves Create wrote false.
    bool exists = true;
    ASSERT_TRUE(first.Create("LocalRestore-{TEST-mutex}", &exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(first.IsHeld());
    // flock belongs to the open file: a second open in this process is refused too.
    EXPECT_TRUE(second.Create("LocalRestore-{TEST-mutex}", &exists));
    // Create returned true although the mutex is not held; exists and IsHeld carry the answer.
    EXPECT_TRUE(exists);
    EXPECT_FALSE(second.IsHeld());
    first.Close();
    ASSERT_TRUE(second.Create("LocalRestore-{TEST-mutex}", &exists));
    EXPECT_FALSE(exists);
}

}  // namespace
