// The folder browser shows the suite's drives and folders by the names the
// suite gives them, never the host folders behind them, and hands back the
// host folder of the one chosen.
#include "controls/qvfolderbrowser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "controls/qvpickers.h"
#include "qvsandbox.h"
#include "testing/qvguitest.h"

namespace {

class QvFolderBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\Documents\\letter.txt", "x"));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\.cache\\state", "x"));
        qvhost::QvDrive photos;
        photos.letter = 'E';
        photos.label = "Photos";
        sandbox_.AddDrive(photos);
        ASSERT_TRUE(sandbox_.WriteFile("E:\\2024 Sommer\\strand.jpg", "x"));
    }
    // Visits the item and the items listed under it, depth-first.
    static void Walk(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit) {
        visit(item);
        for (int i = 0; i < item->childCount(); ++i) Walk(item->child(i), visit);
    }
    QvSandbox sandbox_;
};

TEST_F(QvFolderBrowserTest, ShowsDrivesAndFoldersAsTheSuiteNamesThem) {
    QvFolderBrowser browser(nullptr, "Choose a folder", sandbox_.HostPath("C:\\Users\\ann"));
    QTreeWidget* tree = browser.Tree();
    std::vector<std::string> drives;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) drives.push_back(tree->topLevelItem(i)->text(0).toStdString());
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_NE(drives[0].find("C:"), std::string::npos) << drives[0];
    EXPECT_NE(drives[1].find("D:"), std::string::npos) << drives[1];
    EXPECT_EQ(drives[2], "Photos (E:)");
    // The start folder is selected, its parents opened; its hidden folder
    // is left out.
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), "ann");
    EXPECT_EQ(browser.SelectedFolder(), sandbox_.HostPath("C:\\Users\\ann"));
    tree->currentItem()->setExpanded(true);
    ASSERT_EQ(tree->currentItem()->childCount(), 1);
    EXPECT_EQ(tree->currentItem()->child(0)->text(0), "Documents");
    // Nothing names a host folder.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        Walk(tree->topLevelItem(i), [&](QTreeWidgetItem* item) {
            const std::string text = item->text(0).toStdString();
            EXPECT_EQ(text.find('/'), std::string::npos) << text;
        });
    }
    ASSERT_TRUE(browser.SelectFolder(sandbox_.HostPath("E:\\2024 Sommer")));
    EXPECT_EQ(tree->currentItem()->text(0), "2024 Sommer");
    EXPECT_EQ(browser.SelectedFolder(), sandbox_.HostPath("E:\\2024 Sommer"));
    // A folder under no drive selects nothing new.
    EXPECT_FALSE(browser.SelectFolder("/no/such/drive"));
    EXPECT_EQ(browser.SelectedFolder(), sandbox_.HostPath("E:\\2024 Sommer"));
}

// Without an answer script the picker opens the browser and answers with
// the host folder chosen in it, or "" when it is cancelled.
TEST_F(QvFolderBrowserTest, ThePickerAnswersWithTheChosenHostFolder) {
    for (bool accept : {true, false}) {
        QTimer::singleShot(0, [accept] {
            auto* browser = dynamic_cast<QvFolderBrowser*>(QApplication::activeModalWidget());
            ASSERT_NE(browser, nullptr);
            if (accept) browser->accept();
            else browser->reject();
        });
        const std::string start = sandbox_.HostPath("C:\\Users\\ann\\Documents");
        EXPECT_EQ(QvPickers::BrowseForFolder(nullptr, "Choose", start), accept ? start : "");
    }
}

}  // namespace
