// A restore as a user does it, offscreen, against the local data centre
// started as a real process: the user signs in with e-mail and password on
// the sign-in page, the file-selection page picks the account's only computer, the user opens two folder levels in the file
// list, searches a file by its non-ASCII name and ticks it in the find
// dialog, ticks a folder of equal-content files and one more file, chooses a
// new folder as the destination and presses Restore; the REST library's
// worker thread then runs the restore, and exactly the chosen files arrive,
// byte for byte.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "api/r5/response/r5treedata.h"
#include "app/qvrecoverapp_rules.h"
#include "config/configmanager.h"
#include "controls/qvanswerscript.h"
#include "findfilesdialog.h"
#include "lib/apicontext.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvknownfolders.h"
#include "qvpaths.h"
#include "qvrecoverapp.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "restapipp_localdc_test_support.h"
#include "restore_processor/restoreprocessormaps.h"
#include "signinpages.h"
#include "testing/qvguitest.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "wizardpages.h"

namespace {

using restapipp::ApiContext;
using restapipp::RestoreProcessorMaps;

constexpr char kNewFolder[] = "C:\\Users\\ann\\Wiederhergestellt – 復元";

class SelectFilesRestoreTest : public restapipp::RestClientLocalDcTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        RestClientLocalDcTest::SetUp();
        GetDarkModeManager().SetForTesting(true, false);
        ResetWizardFirstRectanglesForTesting();
        ASSERT_TRUE(SetUiLanguage("en_US"));
        QvInstallAnswerScript(&answers_);
    }
    void TearDown() override {
        QvInstallAnswerScript(nullptr);
        UiStringTable::Instance().Clear();
        ResetSignInState();
        RestClientLocalDcTest::TearDown();
    }

    // Pumps events, moving the suite's clock on, until the condition holds
    // (false after 60 seconds).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            if (done()) return true;
            sandbox_.Clock().Advance(200);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // Signs in as a user does on the sign-in page: the e-mail, Next, the
    // password, Sign In; the wizard then shows the file-selection page.
    // The restore client's frame with its pages, shown on the sign-in page.
    struct Wizard {
        CMasterDlg frame{false};
        SignInMainDlg signIn;
        SignInTwoFactorDlg twoFactor;
        SelectFilesToRestoreDlg page;
        RestoreProgressDlg progress;
        Wizard() {
            frame.AddPage(&signIn, kPageSignIn);
            frame.AddPage(&twoFactor, kPageTwoFactor);
            frame.AddPage(&page, kPageSelectFiles);
            frame.AddPage(&progress, kPageProgress);
            frame.Show();
        }
    };

    void SignIn(CMasterDlg& frame, SignInMainDlg& signIn) {
        ASSERT_EQ(frame.ActivePage()->pageId, kPageSignIn);
        signIn.SetControlText(kIdSignInEmail, kEmail);
        frame.SendCommand(kIdNext, kBnClicked);
        ASSERT_TRUE(PumpUntil([&] { return GetSignInState().step == restapipp::kResultChallengeBasicPassword; }));
        signIn.findChild<QLineEdit*>(QString::number(kIdSignInPassword))->setText(QString::fromStdString(kPassword));
        frame.SendCommand(kIdNext, kBnClicked);
        ASSERT_TRUE(PumpUntil([&] { return frame.ActivePage()->pageId == kPageSelectFiles; }));
        EXPECT_EQ(GetSignInState().credentialsResult, restapipp::kResultSignedIn);
    }

    static QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
        }
        return nullptr;
    }

    // Where the restores go; without waits between the tries of a download
    // when the test makes none fail on purpose.
    static void RestoreTo(restapipp::RestoreDestinationType type, const std::string& folder, bool retryAtOnce) {
        restapipp::ConfigRestore& settings = restapipp::ConfigManager::GetInstance().restore;
        auto lock = settings.Lock();
        settings.SetDestinationType(type);
        settings.SetDestinationFolder(folder);
        if (retryAtOnce) {
            settings.GetDownloadFilesSettings().retry_interval = 0;
            settings.GetDownloadCandidateListSettings().retry_interval_sec = 0;
        }
    }

    // The restore client's application for the length of a test, given up
    // on every road out of it (a failed assertion returns early).
    struct RecoverAppInUse {
        CqvrecoverApp app;
        RecoverAppInUse() {
            SetRecoverApp(&app);
            app.Observer().SetEventManager(&ApiContext::GetInstance(false).updateEventManager);
        }
        ~RecoverAppInUse() { SetRecoverApp(nullptr); }
        RecoverAppInUse(const RecoverAppInUse&) = delete;
        RecoverAppInUse& operator=(const RecoverAppInUse&) = delete;
    };

    QvAnswerScript answers_;
};

TEST_F(SelectFilesRestoreTest, AUserBrowsesSearchesTicksAndRestoresToANewFolder) {
    const std::string same = "the same text in every copy\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\Fotos\\copy1.txt", same},
        {"C:\\Users\\ann\\Fotos\\copy2.txt", same},
        {"C:\\Users\\ann\\Fotos\\Ünïcödé ñame.txt", same},
        {"C:\\Users\\ann\\notes.txt", "shopping: milk, bread\n"},
        {"C:\\Users\\ann\\todo.txt", "not chosen\n"},
        {"C:\\Users\\ann\\Dokumente\\Überprüfung – 報告.txt", std::string(7000, '\x7f') + "report"},
        {"C:\\Users\\ann\\Dokumente\\other.txt", "not chosen either\n"},
        {"C:\\Users\\ann\\Musik\\song.bin", std::string(3000, 'm')},
    };
    StartWithComputer(files, nlohmann::json::object(), {{"platform", "win32"}});
    RestoreTo(restapipp::kDestinationUndefined, "", true);
    {
        restapipp::ConfigRestore& settings = restapipp::ConfigManager::GetInstance().restore;
        auto lock = settings.Lock();
        settings.SetMaxThreadCount(3);
    }
    std::filesystem::create_directories(sandbox_.HostPath(kNewFolder));

    const RecoverAppInUse recoverApp;
    {
        Wizard wizard;
        CMasterDlg& frame = wizard.frame;
        SelectFilesToRestoreDlg& page = wizard.page;
        RestoreProgressDlg& progress = wizard.progress;
        SignInMainDlg& signIn = wizard.signIn;

        // Signing in as a user does: the e-mail, Next, the password, Sign In.
        SignIn(frame, signIn);
        if (HasFatalFailure()) return;

        // The account's one computer is picked at once and its top appears.
        ASSERT_EQ(page.ComputerList()->count(), 2);
        EXPECT_EQ(page.ComputerList()->currentIndex(), 1);
        EXPECT_EQ(page.ComputerList()->currentText().trimmed(), "Ann's laptop");
        SelectFilesListCtrl* list = page.List();
        ASSERT_TRUE(PumpUntil([&] { return Row(list, "C:") != nullptr; })) << "the computer's volumes";

        // Two levels down the list: C: > Users > ann.
        for (const char* folder : {"C:", "Users", "ann"}) {
            QTreeWidgetItem* row = nullptr;
            ASSERT_TRUE(PumpUntil([&] { return (row = Row(list, folder)) != nullptr; })) << folder;
            emit list->itemDoubleClicked(row, 0);
        }
        ASSERT_TRUE(PumpUntil([&] { return Row(list, "notes.txt") != nullptr && Row(list, "Fotos") != nullptr; }));
        EXPECT_EQ(page.CrumbBar()->ItemCount(), 4u) << "Computer / C: / Users / ann";

        // The destination: a new folder, chosen with the Change button.
        auto* destination = static_cast<QComboBox*>(page.PageControl(kIdSfDestination));
        destination->setCurrentIndex(1);
        emit destination->activated(1);
        std::string hostFolder;
        ASSERT_TRUE(qvhost::WindowsPathToHost(kNewFolder, &hostFolder));
        answers_.Answer("folder", hostFolder);
        // With none chosen yet, the picker opens at the user's documents.
        const std::string documents = qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::Documents);
        std::string hostDocuments;
        ASSERT_TRUE(qvhost::WindowsPathToHost(documents, &hostDocuments));
        std::filesystem::create_directories(hostDocuments);
        static_cast<QPushButton*>(page.PageControl(kIdSfChange))->click();
        EXPECT_EQ(restapipp::ConfigManager::GetInstance().restore.GetDestinationFolder(), kNewFolder);
        ASSERT_FALSE(answers_.Asked().empty());
        EXPECT_EQ(answers_.Asked()[0].text, hostDocuments);

        // A folder of equal files and one file, ticked in the list.
        ASSERT_TRUE(PumpUntil([&] {
            QTreeWidgetItem* row = Row(list, "Fotos");
            return row != nullptr && page.Presenter().treeItems.count(RecordOf(row)->id) != 0;
        })) << "the folder's tree item" << [&] {
            std::string dump;
            std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
                dump += std::string(depth * 2, ' ') + item->text(0).toStdString() + "\n";
                for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
            };
            for (int i = 0; i < page.Tree()->topLevelItemCount(); ++i) walk(page.Tree()->topLevelItem(i), 0);
            for (auto& [id, item] : page.Presenter().treeItems) dump += std::to_string(id) + " ";
            return dump;
        }();
        Row(list, "Fotos")->setCheckState(0, Qt::Checked);
        Row(list, "notes.txt")->setCheckState(0, Qt::Checked);
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedFiles == 4; }))
            << "selected " << page.Presenter().selectedFiles;

        // A search by name, its match ticked in the find dialog.
        bool searched = false;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<SearchFilesDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog->Searching()) {
                sandbox_.Clock().Advance(100);
                return;
            }
            driver.stop();
            searched = true;
            ASSERT_EQ(dialog->RowCount(), 1u);
            dialog->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
            EXPECT_EQ(dialog->TickedCount(), 1u);
            dialog->SendCommand(IDOK, kBnClicked);
        });
        // The dialog never stays open past a failed expectation.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* dialog = dynamic_cast<SearchFilesDlg*>(QApplication::activeModalWidget());
                dialog != nullptr && !dialog->Searching() && !driver.isActive())
                dialog->EndDialog(IDCANCEL);
        });
        closer.start(500);
        driver.start(20);
        auto* search = static_cast<SearchFilesEditBrowseCtrl*>(page.PageControl(kIdSfSearch));
        search->setText("Überprüfung");
        search->Browse();
        driver.stop();
        ASSERT_TRUE(searched) << "the find dialog showed the match";
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedFiles == 5; }))
            << "selected " << page.Presenter().selectedFiles;
        EXPECT_TRUE(frame.Control(kIdRestore)->isEnabled());

        // Restore.
        SetBehaviour({{"restoreId", "r_gui"}, {"statusPolls", 1}, {"hunkBytes", 2000}});
        static_cast<QPushButton*>(frame.Control(kIdRestore))->click();
        EXPECT_TRUE(progress.active) << "the wizard moved on to the progress page";
        EXPECT_TRUE(answers_.Asked().size() >= 1);
        for (const auto& asked : answers_.Asked()) EXPECT_EQ(asked.kind, "folder") << asked.text;
        ASSERT_TRUE(PumpUntil([&] {
            return RestoreProcessorMaps::GetInstance().success.FindByRestoreId("r_gui") != nullptr;
        })) << "the restore ended well";
        frame.DestroyPages();
    }
    SetRecoverApp(nullptr);

    auto restored = [&](const std::string& original) {
        return sandbox_.ReadFile(std::string(kNewFolder) + "\\C" + original.substr(2));
    };
    int chosen = 0;
    for (const auto& [path, contents] : files) {
        const bool wanted = path.find("\\Fotos\\") != std::string::npos || path.find("notes.txt") != std::string::npos ||
                            path.find("Überprüfung") != std::string::npos;
        if (wanted) {
            ++chosen;
            EXPECT_EQ(restored(path), contents) << path;
        } else {
            EXPECT_FALSE(std::filesystem::exists(
                sandbox_.HostPath(std::string(kNewFolder) + "\\C" + path.substr(2))))
                << "not chosen, yet restored: " << path;
        }
    }
    EXPECT_EQ(chosen, 5);
}

// Find Files by the keyboard alone: Enter in the search box opens it, Space
// ticks its one match, Enter closes it with OK. Neither Enter starts a
// restore; the match is ticked on the page, and Restore then restores that
// one file and nothing more.
TEST_F(SelectFilesRestoreTest, FindFilesByTheKeyboardTicksOneFileAndOnlyRestoreRestoresIt) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\Dokumente\\Überprüfung – 報告.txt", std::string(16000, 'r') + "report"},
        {"C:\\Users\\ann\\Dokumente\\other.txt", "not chosen\n"},
        {"C:\\Users\\ann\\notes.txt", "not chosen either\n"},
        {"C:\\Users\\ann\\Fotos\\copy1.txt", "a copy\n"},
    };
    StartWithComputer(files, nlohmann::json::object(), {{"platform", "win32"}});
    RestoreTo(restapipp::kDestinationFolder, kNewFolder, true);
    std::filesystem::create_directories(sandbox_.HostPath(kNewFolder));

    const RecoverAppInUse recoverApp;
    {
        Wizard wizard;
        CMasterDlg& frame = wizard.frame;
        SelectFilesToRestoreDlg& page = wizard.page;
        SignIn(frame, wizard.signIn);
        if (HasFatalFailure()) return;
        frame.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return Row(page.List(), "C:") != nullptr; })) << "the computer's volumes";

        bool ticked = false;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<SearchFilesDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog->Searching() || dialog->RowCount() == 0) {
                sandbox_.Clock().Advance(100);
                return;
            }
            driver.stop();
            QTreeWidget* matches = dialog->List();
            matches->setFocus();
            matches->setCurrentItem(matches->topLevelItem(0));
            QTest::keyClick(matches, Qt::Key_Space);
            ticked = dialog->TickedCount() == 1;
            QTest::keyClick(matches, Qt::Key_Return);
        });
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* dialog = dynamic_cast<SearchFilesDlg*>(QApplication::activeModalWidget());
                dialog != nullptr && !dialog->Searching() && !driver.isActive())
                dialog->EndDialog(IDCANCEL);
        });
        closer.start(2000);
        driver.start(20);
        auto* search = static_cast<SearchFilesEditBrowseCtrl*>(page.PageControl(kIdSfSearch));
        search->setFocus();
        // Typed key by key (QTest's own typing knows ASCII only).
        for (const QChar c : QString::fromUtf8("Überprüfung"))
            QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QString(c), Qt::NoModifier);
        ASSERT_EQ(search->text(), QString::fromUtf8("Überprüfung"));
        SetBehaviour({{"restoreId", "r_keys"}, {"statusPolls", 1}, {"hunkBytes", 4000}});
        QTest::keyClick(search, Qt::Key_Return);
        driver.stop();
        closer.stop();
        ASSERT_TRUE(ticked) << "Space ticked the match in Find Files";
        PumpUntil([&] {
            return page.Presenter().selectedFiles == 1 || wizard.progress.active || !answers_.Asked().empty();
        });
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        ASSERT_EQ(frame.ActivePage()->pageId, kPageSelectFiles) << "a restore started that nobody asked for";
        ASSERT_TRUE(answers_.Asked().empty()) << answers_.Asked()[0].text;
        ASSERT_EQ(page.Presenter().selectedFiles, 1) << "the match ticked in Find Files is ticked on the page";
        {
            RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
            std::lock_guard<std::recursive_mutex> lock(maps.active.mutex);
            EXPECT_TRUE(maps.active.restores.empty()) << "a restore started that nobody asked for";
        }

        // Restore, by the keyboard.
        QWidget* restore = frame.Control(kIdRestore);
        ASSERT_TRUE(restore->isEnabled());
        restore->setFocus();
        QTest::keyClick(restore, Qt::Key_Space);
        EXPECT_TRUE(wizard.progress.active) << "the wizard moved on to the progress page";
        ASSERT_TRUE(PumpUntil([&] {
            return RestoreProcessorMaps::GetInstance().success.FindByRestoreId("r_keys") != nullptr;
        })) << "the restore ended well";
        frame.DestroyPages();
    }
    SetRecoverApp(nullptr);
    for (const auto& [path, contents] : files) {
        const std::string restored = std::string(kNewFolder) + "\\C" + path.substr(2);
        if (path.find("Überprüfung") != std::string::npos) {
            EXPECT_EQ(sandbox_.ReadFile(restored), contents) << path;
        } else {
            EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(restored))) << "not chosen, yet restored: " << path;
        }
    }
}

// After a restore, "Prepare Another Restore" comes back to the file page
// with nothing ticked, and nothing ticked is what the page holds: the file
// ticked next is the whole selection, the selection line counts it alone,
// and the second restore restores that file and not the first one's.
TEST_F(SelectFilesRestoreTest, PrepareAnotherRestoreStartsFromAnEmptySelection) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\first.txt", "ab"},
        {"C:\\Users\\ann\\second.txt", std::string(2600, 's')},
    };
    StartWithComputer(files, nlohmann::json::object(), {{"platform", "win32"}});
    const std::string firstFolder = "C:\\Users\\ann\\Erste";
    const std::string secondFolder = "C:\\Users\\ann\\Zweite";
    std::filesystem::create_directories(sandbox_.HostPath(firstFolder));
    std::filesystem::create_directories(sandbox_.HostPath(secondFolder));
    RestoreTo(restapipp::kDestinationFolder, firstFolder, true);

    const RecoverAppInUse recoverApp;
    {
        Wizard wizard;
        CMasterDlg& frame = wizard.frame;
        SelectFilesToRestoreDlg& page = wizard.page;
        SignIn(frame, wizard.signIn);
        if (HasFatalFailure()) return;
        frame.activateWindow();
        SelectFilesListCtrl* list = page.List();
        auto openAnn = [&] {
            for (const char* folder : {"C:", "Users", "ann"}) {
                QTreeWidgetItem* row = nullptr;
                if (!PumpUntil([&] { return (row = Row(list, folder)) != nullptr; })) return false;
                emit list->itemDoubleClicked(row, 0);
            }
            return PumpUntil([&] { return Row(list, "first.txt") != nullptr && Row(list, "second.txt") != nullptr; });
        };
        auto selectionLine = [&] {
            return static_cast<QLabel*>(page.PageControl(kIdSfSelection))->text().toStdString();
        };
        auto pressRestore = [&] {
            QWidget* restore = frame.Control(kIdRestore);
            restore->setFocus();
            QTest::keyClick(restore, Qt::Key_Space);
        };

        ASSERT_TRUE(openAnn());
        Row(list, "first.txt")->setCheckState(0, Qt::Checked);
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedFiles == 1; }));
        SetBehaviour({{"restoreId", "r_first"}, {"statusPolls", 1}});
        pressRestore();
        ASSERT_TRUE(wizard.progress.active);
        ASSERT_TRUE(PumpUntil([&] {
            return RestoreProcessorMaps::GetInstance().success.FindByRestoreId("r_first") != nullptr;
        })) << "the first restore ended well";

        // "Prepare Another Restore", by the keyboard.
        QWidget* another = frame.Control(kIdBack);
        ASSERT_TRUE(another->isVisible() && another->isEnabled());
        another->setFocus();
        QTest::keyClick(another, Qt::Key_Space);
        ASSERT_TRUE(PumpUntil([&] { return frame.ActivePage()->pageId == kPageSelectFiles; }));
        ASSERT_TRUE(openAnn());
        for (const char* name : {"first.txt", "second.txt"})
            EXPECT_EQ(Row(list, name)->checkState(0), Qt::Unchecked) << name;
        EXPECT_FALSE(frame.Control(kIdRestore)->isEnabled()) << "Restore with nothing ticked on screen";

        // The next tick is the whole selection.
        Row(list, "second.txt")->setCheckState(0, Qt::Checked);
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedFiles != 0; }));
        EXPECT_EQ(page.Presenter().selectedFiles, 1) << selectionLine();
        EXPECT_EQ(page.Presenter().selectedBytes, 2600) << selectionLine();
        EXPECT_EQ(selectionLine(), "1 file / 2.5 KB");
        Row(list, "second.txt")->setCheckState(0, Qt::Unchecked);
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedBytes == 0; })) << selectionLine();
        EXPECT_FALSE(frame.Control(kIdRestore)->isEnabled()) << "Restore with nothing ticked on screen";

        Row(list, "second.txt")->setCheckState(0, Qt::Checked);
        ASSERT_TRUE(PumpUntil([&] { return page.Presenter().selectedFiles == 1; }));
        RestoreTo(restapipp::kDestinationFolder, secondFolder, true);
        SetBehaviour({{"restoreId", "r_second"}, {"statusPolls", 1}});
        pressRestore();
        ASSERT_TRUE(wizard.progress.active);
        ASSERT_TRUE(PumpUntil([&] {
            return RestoreProcessorMaps::GetInstance().success.FindByRestoreId("r_second") != nullptr;
        })) << "the second restore ended well";
        frame.DestroyPages();
    }
    SetRecoverApp(nullptr);
    EXPECT_EQ(sandbox_.ReadFile(secondFolder + "\\C\\Users\\ann\\second.txt"), files[1].second);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(secondFolder + "\\C\\Users\\ann\\first.txt")))
        << "the first restore's file came again with the second";
}

// A sign-out from the sign-in page (reached by Back) lets go of the cached
// folders; the file page lets go of its tree with them. The same e-mail
// signing in again finds a fresh tree whose folders open.
TEST_F(SelectFilesRestoreTest, ASignOutFromTheSignInPageReachedByBackForgetsTheTree) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}, {"C:\\Users\\ann\\docs\\b.txt", "beta"}},
                      nlohmann::json::object(), {{"platform", "win32"}});
    const RecoverAppInUse recoverApp;
    {
        Wizard wizard;
        CMasterDlg& frame = wizard.frame;
        SelectFilesToRestoreDlg& page = wizard.page;
        SignIn(frame, wizard.signIn);
        if (HasFatalFailure()) return;
        std::function<QTreeWidgetItem*(QTreeWidgetItem*, const QString&)> below = [&](QTreeWidgetItem* item,
                                                                                      const QString& name) {
            if (item->text(0) == name) return item;
            for (int i = 0; i < item->childCount(); ++i) {
                if (QTreeWidgetItem* found = below(item->child(i), name)) return found;
            }
            return static_cast<QTreeWidgetItem*>(nullptr);
        };
        auto find = [&](const char* name) -> QTreeWidgetItem* {
            for (int i = 0; i < page.Tree()->topLevelItemCount(); ++i) {
                if (QTreeWidgetItem* found = below(page.Tree()->topLevelItem(i), QString::fromUtf8(name)))
                    return found;
            }
            return nullptr;
        };
        auto open = [&](const char* parent, const char* child) {
            QTreeWidgetItem* item = nullptr;
            if (!PumpUntil([&] { return (item = find(parent)) != nullptr; })) return false;
            item->setExpanded(true);
            return PumpUntil([&] { return find(child) != nullptr; });
        };
        ASSERT_TRUE(open("C:", "Users"));
        ASSERT_TRUE(open("Users", "ann"));

        frame.SendCommand(kIdBack, kBnClicked);
        QApplication::processEvents();
        ASSERT_EQ(frame.ActivePage()->pageId, kPageSignIn);
        wizard.signIn.OnForgotPasswordClicked(kIdSignInForgotPassword);
        QApplication::processEvents();
        EXPECT_EQ(page.Tree()->topLevelItemCount(), 0) << "tree items kept past the caches they point into";
        EXPECT_EQ(page.List()->topLevelItemCount(), 0);

        SignIn(frame, wizard.signIn);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(open("C:", "Users"));
        ASSERT_TRUE(open("Users", "ann"));
        ASSERT_TRUE(open("ann", "docs"));
        QApplication::processEvents();
        frame.DestroyPages();
    }
}

// The file list's Download command: the user selects a file in the list
// and downloads it straight into the destination folder. A download cut
// half-way (the connection dropped after the reply began) is said in one
// message that names the file, and leaves no cut file behind; the same
// command again brings the whole file, without a message.
TEST_F(SelectFilesRestoreTest, AFileThatDidNotDownloadIsNamedAndLeavesNoCutFile) {
    std::string letter;
    for (int i = 0; letter.size() < 40000; ++i) letter += "line " + std::to_string(i) + " of a long letter\n";
    StartWithComputer({{"C:\\Users\\ann\\letter.txt", letter}, {"C:\\Users\\ann\\notes.txt", "milk\n"}},
                      nlohmann::json::object(), {{"platform", "win32"}});
    const std::string destination = "C:\\Users\\ann\\Restored";
    std::filesystem::create_directories(sandbox_.HostPath(destination));
    RestoreTo(restapipp::kDestinationFolder, destination, false);
    const std::string saved = destination + "\\letter.txt";

    const RecoverAppInUse recoverApp;
    {
        Wizard wizard;
        CMasterDlg& frame = wizard.frame;
        SelectFilesToRestoreDlg& page = wizard.page;
        SignInMainDlg& signIn = wizard.signIn;
        SignIn(frame, signIn);
        if (HasFatalFailure()) return;

        SelectFilesListCtrl* list = page.List();
        for (const char* folder : {"C:", "Users", "ann"}) {
            QTreeWidgetItem* row = nullptr;
            ASSERT_TRUE(PumpUntil([&] { return (row = Row(list, folder)) != nullptr; })) << folder;
            emit list->itemDoubleClicked(row, 0);
        }
        ASSERT_TRUE(PumpUntil([&] { return Row(list, "letter.txt") != nullptr; }));
        list->clearSelection();
        Row(list, "letter.txt")->setSelected(true);

        SetFault("api2/user_r5_build_file_tree:truncate,times=1");
        page.SendCommand(32790, kBnClicked);
        ASSERT_EQ(answers_.Asked().size(), 1u);
        const QvAnswerScript::Question& told = answers_.Asked()[0];
        EXPECT_EQ(told.kind, "messagebox");
        EXPECT_EQ(told.text, GetUiText("lblNetworkErrorMessage") + "\n\nletter.txt");
        EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(saved)));

        page.SendCommand(32790, kBnClicked);
        EXPECT_EQ(answers_.Asked().size(), 1u);
        EXPECT_EQ(sandbox_.ReadFile(saved), letter);
        // The events the library posted to the pages reach them before the
        // pages go: each goes back to its pool when a page takes it.
        QApplication::processEvents();
        frame.DestroyPages();
    }
}

}  // namespace
