// The file-selection page and the find dialog offscreen: their pictures in
// the light and the dark scheme, the find dialog's count, Select All and its
// deferral of OK and closing while a search runs, and the page's refusals
// before a restore starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <algorithm>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "app/qvrecoverapp_rules.h"
#include "app/selectfiles_rules.h"
#include "config/configmanager.h"
#include "controls/qvanswerscript.h"
#include "findfilesdialog.h"
#include "lib/apicontext.h"
#include "newwizdialog.h"
#include "pagehelpers.h"
#include "progresspage.h"
#include "qvrecoverwindows.h"
#include "qvsandbox.h"
#include "recoverlists.h"
#include "recoverwizard_test_support.h"
#include "remotetree.h"
#include "signinpages.h"
#include "testing/qvguitest.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/traceutils.h"
#include "wizardpages.h"

namespace {

class SelectFilesWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        GetDarkModeManager().SetForTesting(true, false);
        ResetWizardFirstRectanglesForTesting();
        ASSERT_TRUE(SetUiLanguage("en_US"));
        QvInstallAnswerScript(&answers_);
    }
    void TearDown() override {
        QvInstallAnswerScript(nullptr);
        UiStringTable::Instance().Clear();
        GetDarkModeManager().SetForTesting(true, false);
    }
    static void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Matches as a search answers them: non-ASCII names, a name without a
    // dot, equal sizes.
    static restapipp::DataR5SearchFileListTable Matches() {
        restapipp::DataR5SearchFileListTable table;
        const struct {
            const char* name;
            const char* path;
            double size;
            const char* sizeText;
            const char* time;
        } rows[] = {
            // The server's size and time texts hold "&nbsp;" where a space shows.
            {"Überprüfung – 報告.txt", "C:\\Users\\ann\\Dokumente", 7006, "6.8&nbsp;KB",
             "Mar 5, 2024, 7:08 AM"},
            {"README", "C:\\Users\\ann", 120, "120&nbsp;bytes", "Jan 1, 2024,&nbsp;12:00&nbsp;AM"},
            {"copy1.txt", "C:\\Users\\ann\\Fotos", 28, "28&nbsp;bytes", "Feb 2, 2023, 3:04 PM"},
        };
        uint64_t id = 0x20;
        for (const auto& row : rows) {
            auto file = std::make_unique<restapipp::DataR5FileInfo>(0x10);
            file->id = ++id;
            file->fid = "2" + std::to_string(id - 0x20);
            file->filename = row.name;
            file->path = row.path;
            file->contentType = "application/octet-stream";
            file->sizeLong = row.size;
            file->sizeMBStr = row.sizeText;
            file->userModTimeStr = row.time;
            table.entries.push_back(std::move(file));
        }
        return table;
    }
    QvSandbox sandbox_;
    QvAnswerScript answers_;
};

struct Wizard {
    explicit Wizard(bool dark) {
        GetDarkModeManager().SetForTesting(true, dark);
        frame.AddPage(&signIn, kPageSignIn);
        frame.AddPage(&twoFactor, kPageTwoFactor);
        frame.AddPage(&selectFiles, kPageSelectFiles);
        frame.AddPage(&progress, kPageProgress);
        frame.Show();
        frame.SetActivePageById(kPageSelectFiles);
    }
    ~Wizard() { frame.DestroyPages(); }
    CMasterDlg frame{false};
    SignInMainDlg signIn;
    SignInTwoFactorDlg twoFactor;
    SelectFilesToRestoreDlg selectFiles;
    RestoreProgressDlg progress;
};

class SelectFilesGoldenTest : public SelectFilesWindowFixture {};

TEST_F(SelectFilesGoldenTest, FrameOnTheFileSelectionPage) {
    for (bool dark : {false, true}) {
        Wizard wizard(dark);
        Pump();
        QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR,
                       dark ? "select_files_page_dark" : "select_files_page_light");
    }
}

TEST_F(SelectFilesGoldenTest, FindDialogWithMatches) {
    for (bool dark : {false, true}) {
        Wizard wizard(dark);
        SearchFilesDlg dialog(&wizard.selectFiles);
        dialog.keyword = "report";
        dialog.Show();
        Pump();
        dialog.ShowMatches(Matches());
        dialog.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        Pump();
        QvExpectGolden(QvGrabWindow(&dialog), QV_GOLDENS_DIR,
                       dark ? "find_files_dark" : "find_files_light");
        dialog.Hide();
    }
}

// ---------------------------------------------------------------- behaviour

class SelectFilesPageTest : public SelectFilesWindowFixture {};

TEST_F(SelectFilesPageTest, PageTakesItsTextsAndShowsTheFourDestinations) {
    Wizard wizard(false);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    auto text = [&](int id) {
        return static_cast<QLabel*>(page.PageControl(id))->text().toStdString();
    };
    EXPECT_EQ(text(kIdSfTitle), "Select Files to Restore");
    EXPECT_EQ(text(kIdSfComputerLabel), "Computer:");
    // Bytes are written as everywhere else ("9 bytes", "0 files / 0 bytes").
    EXPECT_EQ(text(kIdSfSelection), "0 bytes");
    auto* destination = static_cast<QComboBox*>(page.PageControl(kIdSfDestination));
    ASSERT_EQ(destination->count(), 4);
    EXPECT_EQ(destination->itemText(0).toStdString(), "  Select...");
    EXPECT_EQ(destination->itemText(2).toStdString(), "  Same location and skip identical files");
    EXPECT_FALSE(wizard.frame.Control(kIdRestore)->isEnabled()) << "nothing ticked";
}

// The selection's totals follow a live language switch.
TEST_F(SelectFilesPageTest, LanguageSwitchRewritesTheSelectionTotals) {
    Wizard wizard(false);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    auto text = [&](int id) {
        return static_cast<QLabel*>(page.PageControl(id))->text().toStdString();
    };
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects reply;
    reply.selectedFiles = 10;
    reply.selectedBytes = 4194304;
    reply.selectedBytesStr = "4&nbsp;MB";
    page.Presenter().UpdateSelectionTotals(&reply);
    EXPECT_EQ(text(kIdSfSelection), "10 files / 4 MB");
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
    Pump();
    EXPECT_EQ(text(kIdSfSelection), "10 Dateien / 4 MB");
    page.Presenter().UpdateSelectionTotals(nullptr);
    ASSERT_TRUE(SetUiLanguage("ja_JP"));
    wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
    Pump();
    EXPECT_EQ(text(kIdSfSelection), GetUiText("lblZeroBytes"));
}

// The date picker's calendar names months and days in the interface
// language, after a live switch too.
TEST_F(SelectFilesPageTest, CalendarFollowsTheInterfaceLanguage) {
    Wizard wizard(false);
    Pump();
    QDateEdit* date = wizard.selectFiles.DatePicker();
    ASSERT_NE(date, nullptr);
    ASSERT_NE(date->calendarWidget(), nullptr);
    struct Case {
        const char* language;
        const char* january;  // the month as the calendar names it
    };
    const Case cases[] = {
        {"de_DE", "Januar"}, {"ja_JP", "1月"}, {"fr_FR", "janvier"}, {"en_US", "January"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(SetUiLanguage(c.language));
        wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
        Pump();
        EXPECT_EQ(date->calendarWidget()->locale().standaloneMonthName(1).toStdString(), c.january)
            << c.language;
        EXPECT_EQ(date->locale().standaloneMonthName(1).toStdString(), c.january) << c.language;
    }
}

// The backup time ("Last backup as of") reads as the language writes a
// date and a time, not in one form for all.
TEST_F(SelectFilesPageTest, TheBackupTimeIsShownInTheLanguagesForm) {
    Wizard wizard(false);
    Pump();
    QDateEdit* date = wizard.selectFiles.DatePicker();
    ASSERT_NE(date, nullptr);
    auto* time = qobject_cast<QTimeEdit*>(wizard.selectFiles.PageControl(kIdSfTimePicker));
    ASSERT_NE(time, nullptr);
    const struct {
        const char* language;
        const char* date;
        const char* time;
    } cases[] = {{"en_US", "12/18/2026", "4:56:07"}, {"de_DE", "18.12.2026", "16:56:07"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SetUiLanguage(c.language));
        wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
        Pump();
        date->setDate(QDate(2026, 12, 18));
        time->setTime(QTime(16, 56, 7));
        EXPECT_EQ(date->text().toStdString(), c.date) << c.language;
        EXPECT_EQ(time->text().toStdString().rfind(c.time, 0), 0u)
            << c.language << ": " << time->text().toStdString();
        // Shown whole, with room for the spin buttons.
        EXPECT_GE(time->width(), time->sizeHint().width()) << c.language;
        EXPECT_GE(date->width(), date->sizeHint().width()) << c.language;
    }
}

// The drop-down calendar shows every weekday's name whole in the interface
// language (German's "Mo." once came out as "…").
TEST_F(SelectFilesPageTest, CalendarShowsEveryWeekdayWhole) {
    Wizard wizard(false);
    wizard.frame.show();
    Pump();
    QDateEdit* date = wizard.selectFiles.DatePicker();
    ASSERT_NE(date, nullptr);
    for (const char* language : {"de_DE", "fr_FR", "ru_RU", "en_US"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(SetUiLanguage(language));
        wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
        Pump();
        // A click on the drop-down arrow at the field's right end.
        QTest::mouseClick(date, Qt::LeftButton, Qt::NoModifier,
                          QPoint(date->width() - 6, date->height() / 2));
        Pump();
        QCalendarWidget* calendar = date->calendarWidget();
        ASSERT_NE(calendar, nullptr);
        ASSERT_TRUE(calendar->isVisible()) << "the calendar did not drop down";
        auto* view = calendar->findChild<QTableView*>("qt_calendar_calendarview");
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        int days = 0;
        for (int column = 0; column < model->columnCount(); ++column) {
            if (view->isColumnHidden(column))
                continue;
            const QModelIndex cell = model->index(0, column);
            const QString name = model->data(cell, Qt::DisplayRole).toString();
            if (name.isEmpty())
                continue;
            ++days;
            QFont font = view->font();
            const QVariant cellFont = model->data(cell, Qt::FontRole);
            if (cellFont.isValid())
                font = cellFont.value<QFont>();
            // The cell draws its text with a margin on each side; a real
            // screen's fonts may come out a pixel or two wider than these,
            // so a name must fit with room to spare.
            const int margin =
                view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(name) + 2 * margin + 4,
                      view->columnWidth(column))
                << name.toStdString() << " in a column " << view->columnWidth(column)
                << " pixels wide";
        }
        EXPECT_EQ(days, 7);
        calendar->window()->hide();
        Pump();
    }
}

// A drive shows the drive icon: in the list (by its root, "E:\\") and in
// the tree, where opening it keeps the icon.
TEST_F(SelectFilesPageTest, DrivesShowTheDriveIconInTheListAndTheTree) {
    IconInfo* drive = IconInfoMap::Instance().GetIcon(4, u"E:\\", true);
    ASSERT_NE(drive, nullptr);
    EXPECT_FALSE(drive->normal.isNull());
    EXPECT_EQ(drive->typeName, "Local Disk");
    Wizard wizard(false);
    Pump();
    restapipp::DataR5FolderInfo root;
    root.id = 1;
    auto volume = std::make_unique<restapipp::DataR5FolderBaseInfo>(0);
    volume->id = 2;
    volume->folderName = "E:";
    root.children.push_back(std::move(volume));
    RemoteFileTreeView& view = wizard.selectFiles.Presenter().View();
    view.UpdateTree(&root);
    QTreeWidgetItem* item = wizard.selectFiles.Presenter().treeItems[2];
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->icon(0).isNull());
    view.SetTreeItemIcon(item, true);  // the folder was opened
    EXPECT_FALSE(item->icon(0).isNull());
    view.SetTreeItemIcon(item, false);  // and closed again
    EXPECT_FALSE(item->icon(0).isNull());
    wizard.selectFiles.Presenter().treeItems.clear();
    wizard.selectFiles.Tree()->clear();
}

// Made larger, the window gives the page, its tree and its file list the
// room (the list's columns then have it to share).
TEST_F(SelectFilesPageTest, ThePageFollowsTheWindowsSize) {
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageSelectFiles));
    wizard.frame.UpdateButtons();
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    const int listWidth = page.List()->width();
    wizard.frame.resize(1184, 751);
    Pump();
    EXPECT_EQ(page.width(), 1184);
    EXPECT_GT(page.List()->width(), listWidth);
    EXPECT_GT(page.List()->columnWidth(0), 0);
}

TEST_F(SelectFilesPageTest, RestoreRefusesWithoutTicksAndWhileTheSearchBoxHasTheFocus) {
    Wizard wizard(false);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    EXPECT_EQ(page.StartRestore(), -1);
    ASSERT_EQ(answers_.Asked().size(), 1u);
    EXPECT_EQ(answers_.Asked()[0].text, "Select files to continue");
    page.PageControl(kIdSfSearch)->setFocus();
    Pump();
    if (page.PageControl(kIdSfSearch)->hasFocus()) {
        EXPECT_EQ(page.StartRestore(), -1);
        EXPECT_EQ(answers_.Asked().size(), 1u) << "Enter in the search box belongs to the search";
    }
}

// Enter in the page's own controls never starts a restore. In the search
// box it opens Find Files and is spent there: when the dialog closes, the
// focus comes back to the page only later (the window manager gives it
// back), and the same key must not go on to the frame. In the tree and the
// list it does nothing. The frame's Restore alone starts one.
TEST_F(SelectFilesPageTest, EnterOnThePageStartsNoRestoreOnlyRestoreDoes) {
    {
        restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
        auto lock = restore.Lock();
        restore.SetDestinationType(restapipp::kDestinationFolder);
        restore.SetDestinationFolder("");
    }
    Wizard wizard(false);
    wizard.frame.activateWindow();
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    // As if a computer were chosen and a file ticked.
    page.Presenter().currentComputer = 1;
    page.Presenter().selectedBytes = 16384;
    page.UpdateRestoreButton();
    int finds = 0;
    page.runFindDialog = [&](const std::string& keyword, std::vector<TickedEntry>*) {
        ++finds;
        EXPECT_EQ(keyword, "report");
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        return false;
    };
    auto* search = static_cast<QLineEdit*>(page.PageControl(kIdSfSearch));
    search->setFocus();
    QTest::keyClicks(search, "report");
    for (int id : {kIdSfSearch, kIdSfTree, kIdSfFileList}) {
        QWidget* control = page.PageControl(id);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Return);
        Pump();
        EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageSelectFiles) << id;
        EXPECT_TRUE(answers_.Asked().empty())
            << "Enter in control " << id << " led to: " << answers_.Asked()[0].text;
    }
    EXPECT_EQ(finds, 1);
    // Restore, pressed with the keyboard, goes on to the restore's first
    // check (here: no folder chosen).
    QWidget* restore = wizard.frame.Control(kIdRestore);
    ASSERT_TRUE(restore->isVisible() && restore->isEnabled());
    restore->setFocus();
    QTest::keyClick(restore, Qt::Key_Space);
    Pump();
    ASSERT_EQ(answers_.Asked().size(), 1u);
    EXPECT_EQ(answers_.Asked()[0].text, GetUiText("errorSeletDestinationFolderToContinue"));
    page.Presenter().selectedBytes = 0;
    page.Presenter().currentComputer = -1;
}

// Tab walks the file page as it reads: the account row, the computer and
// the search box, the backup time and Go, the tree and the list, then
// where the files go.
TEST_F(SelectFilesPageTest, TabFollowsThePageInReadingOrder) {
    {
        restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
        auto lock = restore.Lock();
        restore.SetDestinationType(restapipp::kDestinationFolder);
        restore.SetDestinationFolder("C:\\Restored");
    }
    Wizard wizard(false);
    wizard.frame.activateWindow();
    // A window manager gives the window the keyboard a moment later.
    (void)QTest::qWaitForWindowActive(&wizard.frame);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    page.EnableGo(true);
    auto idOf = [&](QWidget* widget) {
        for (; widget != nullptr && widget != &page; widget = widget->parentWidget()) {
            for (int id : {kIdSfAccountLink, kIdSfSignOut, kIdSfSettings, kIdSfAbout, kIdSfComputer,
                           kIdSfSearch, kIdSfDatePicker, kIdSfTimePicker, kIdSfGo, kIdSfCrumbBar,
                           kIdSfTree, kIdSfFileList, kIdSfDestination, kIdSfChange, kIdSfFolder}) {
                if (page.PageControl(id) == widget)
                    return id;
            }
        }
        return 0;
    };
    const std::vector<int> expected = {
        kIdSfSignOut,     kIdSfSettings,   kIdSfAbout, kIdSfComputer, kIdSfSearch,
        kIdSfDatePicker,  kIdSfTimePicker, kIdSfGo,    kIdSfTree,     kIdSfFileList,
        kIdSfDestination, kIdSfChange,     kIdSfFolder};
    for (int id : expected)
        ASSERT_TRUE(page.PageControl(id)->isVisible() && page.PageControl(id)->isEnabled()) << id;
    page.PageControl(kIdSfSignOut)->setFocus(Qt::TabFocusReason);
    Pump();
    ASSERT_TRUE(page.PageControl(kIdSfSignOut)->hasFocus()) << "the window did not take the focus";
    // The date and the time take Tab through their parts first: each
    // control counts once, when the focus reaches it.
    std::vector<int> visited = {idOf(QApplication::focusWidget())};
    for (int press = 0; press < 40 && visited.size() < expected.size(); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Pump();
        const int id = idOf(QApplication::focusWidget());
        if (id != visited.back())
            visited.push_back(id);
    }
    EXPECT_EQ(visited, expected);
}

// Every button Tab reaches shows that it has the keyboard, the two flat
// icon buttons of the title strip too.
TEST_F(SelectFilesPageTest, EveryButtonShowsTheKeyboardFocus) {
    Wizard wizard(false);
    wizard.frame.activateWindow();
    (void)QTest::qWaitForWindowActive(&wizard.frame);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    page.EnableGo(true);
    for (int id : {kIdSfSignOut, kIdSfSettings, kIdSfAbout, kIdSfGo, kIdSfChange}) {
        SCOPED_TRACE(id);
        QWidget* button = page.PageControl(id);
        ASSERT_NE(button, nullptr);
        page.PageControl(kIdSfSearch)->setFocus(Qt::TabFocusReason);
        Pump();
        const QImage plain = button->grab().toImage();
        // Tab brings the keyboard there, as a user moves it.
        for (int press = 0; press < 40 && !button->hasFocus(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Pump();
        }
        ASSERT_TRUE(button->hasFocus());
        EXPECT_NE(button->grab().toImage(), plain)
            << "the button looks the same with the keyboard on it";
    }
}

TEST_F(SelectFilesPageTest, InPlaceDestinationShowsItsWarningInsteadOfTheFolder) {
    Wizard wizard(false);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    auto* destination = static_cast<QComboBox*>(page.PageControl(kIdSfDestination));
    destination->setCurrentIndex(3);
    emit destination->activated(3);
    EXPECT_TRUE(page.PageControl(kIdSfWarning)->isVisible());
    EXPECT_FALSE(page.PageControl(kIdSfFolder)->isVisible());
    EXPECT_NE(static_cast<QLabel*>(page.PageControl(kIdSfWarning))
                  ->text()
                  .toStdString()
                  .find("overwritten"),
              std::string::npos);
    destination->setCurrentIndex(1);
    emit destination->activated(1);
    EXPECT_FALSE(page.PageControl(kIdSfWarning)->isVisible());
    EXPECT_TRUE(page.PageControl(kIdSfFolder)->isVisible());
}

// A fresh load of a computer's tree forgets the key given for it before, so
// that a computer that needs a key asks for it again. (A suite of its own:
// it starts the REST library, which it takes down again at its end.)
class RemoteTreeKeyTest : public SelectFilesWindowFixture {};

// A fresh load of the root empties the result kept for the computer's
// tracked tree call, never the key the user gave for the computer: the
// load goes out with that key instead of asking for it again.
TEST_F(RemoteTreeKeyTest, ReloadingTheTreeKeepsTheComputersKey) {
    Wizard wizard(false);
    Pump();
    restapipp::BackendSession& session = restapipp::ApiContext::GetInstance(false).session;
    restapipp::ResponseApiListR5Computers computers;
    auto computer = std::make_unique<restapipp::ListR5ComputersComputerInfo>();
    computer->hguid = "H-KEYED";
    computer->hasPrivateEncryption = true;
    computers.computers.push_back(std::move(computer));
    session.SetOnlineComputers(computers);
    ASSERT_TRUE(session.SetComputerKeyText("H-KEYED", "the key given before"));
    restapipp::RequestParamsR5BuildFileTree tracked;
    tracked.apiId = restapipp::kApiUserR5LoadTree;
    tracked.hguid = "H-KEYED";
    tracked.objectId = "7";
    ASSERT_TRUE(session.R5LoadTreeAsyncCallAdded(tracked));
    ASSERT_TRUE(session.SetAsyncCallResult("H-KEYED", "the answer before"));
    RemoteFileTreePresenter& presenter = wizard.selectFiles.Presenter();
    presenter.hguid = "H-KEYED";
    EXPECT_NE(
        presenter.RequestLoadTree("0", "", restapipp::kExecutionSynchronous, false, true, nullptr),
        restapipp::kResultPrivateKeyRequired);
    restapipp::OnlineComputerInfo info;
    ASSERT_TRUE(session.FindOnlineComputer("H-KEYED", &info));
    EXPECT_EQ(info.keyText, "the key given before");
    EXPECT_EQ(session.AsyncCallResult("H-KEYED"), "");
    session.ClearOnlineComputers();
    restapipp::ApiContext::ResetForTesting();
}

// The file list's tooltip: a file's five lines with its icon; a folder's
// name and type with the open folder icon.
TEST_F(SelectFilesPageTest, FileListTooltipHasTheRowsTextsAndIcon) {
    Wizard wizard(false);
    Pump();
    SelectFilesListCtrl* list = wizard.selectFiles.List();
    ASSERT_TRUE(list->tooltipFor);
    restapipp::DataR5FileInfo file(0x10);
    file.filename = "Überprüfung.txt";
    file.sizeMBStr = "6.8&nbsp;KB";
    file.userModTimeStr = "Mar 5, 2024, 7:08 AM";
    file.path = "C:\\Users\\ann";
    restapipp::DataR5FolderBaseInfo folder(0x10);
    folder.folderName = "Fotos";
    // The icons the shell gives (here the style's): a file's by its name,
    // a folder's open folder icon.
    IconInfoMap& icons = IconInfoMap::Instance();
    const QIcon fileIcon = icons.GetIcon(4, u"Überprüfung.txt", true)->normal;
    const QIcon folderIcon = icons.GetIcon(3, u"", true)->open;
    ASSERT_FALSE(folderIcon.isNull());
    struct Case {
        restapipp::R5TreeFileSystemObject* record;
        const char* title;
        size_t lines;
        const QIcon& icon;
    };
    const Case cases[] = {{&file, "Überprüfung.txt", 5, fileIcon},
                          {&folder, "Fotos", 2, folderIcon}};
    for (const Case& c : cases) {
        QTreeWidgetItem row;
        row.setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(c.record)));
        const SelectFilesListCtrl::Tooltip tip = list->tooltipFor(&row);
        EXPECT_EQ(tip.record.title, c.title);
        EXPECT_EQ(static_cast<size_t>(std::count(tip.record.description.begin(),
                                                 tip.record.description.end(), '\n')),
                  c.lines)
            << tip.record.description;
        EXPECT_EQ(tip.icon.cacheKey(), c.icon.cacheKey()) << c.title;
    }
    QTreeWidgetItem none;
    EXPECT_TRUE(list->tooltipFor(&none).record.title.empty());
}

// The file list's tooltip takes the theme's colours: white and black in the
// light theme, the colour table's dark background and text in the dark one.
TEST_F(SelectFilesPageTest, FileListTooltipFollowsTheTheme) {
    const ColorManager& colours = GetColorManager();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Wizard wizard(dark);
        Pump();
        const QPalette palette = wizard.selectFiles.List()->TooltipPalette();
        EXPECT_EQ(palette.color(QPalette::ToolTipBase),
                  dark ? QvColour(colours.GetEntry(Background).dark) : QColor(Qt::white));
        EXPECT_EQ(palette.color(QPalette::ToolTipText),
                  dark ? QvColour(colours.GetEntry(Text).dark) : QColor(Qt::black));
    }
}

class FindFilesDialogTest : public SelectFilesWindowFixture {};

TEST_F(FindFilesDialogTest, CountSelectAllAndOkFollowTheTicks) {
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.keyword = "x";
    dialog.Show();
    Pump();
    dialog.ShowMatches(Matches());
    auto countText = [&] {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->property("qvControlId").toInt() == kIdFfCount)
                return label->text().toStdString();
        }
        return std::string();
    };
    QCheckBox* all = dialog.findChild<QCheckBox*>();
    QPushButton* ok = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->property("qvControlId").toInt() == IDOK)
            ok = button;
    }
    ASSERT_NE(all, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(countText(), "Selected 0 files");
    EXPECT_FALSE(ok->isEnabled());
    dialog.List()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(countText(), "Selected 1 file");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(all->isChecked());
    dialog.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dialog.List()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(countText(), "Selected 3 files");
    EXPECT_TRUE(all->isChecked()) << "every row ticked by hand";
    dialog.List()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(all->isChecked());
    all->click();
    EXPECT_EQ(dialog.TickedCount(), 3u);
    all->click();
    EXPECT_EQ(dialog.TickedCount(), 0u);
    EXPECT_FALSE(ok->isEnabled());
    dialog.Hide();
}

// Before any result arrives the list's five columns already share its
// whole width (not squeezed to a few pixels each with their titles cut).
TEST_F(FindFilesDialogTest, ColumnsFillTheListBeforeTheFirstResults) {
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.keyword = "x";
    dialog.Show();
    Pump();
    QTreeWidget* list = dialog.List();
    ASSERT_EQ(list->columnCount(), 5);
    const FindFilesColumns expected = FindFilesColumnWidths(list->viewport()->width());
    const int widths[] = {expected.name, expected.path, expected.type, expected.size,
                          expected.modified};
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list->columnWidth(column), widths[column]) << "column " << column;
    }
    dialog.Hide();
}

TEST_F(FindFilesDialogTest, RowsShowTheServersTextsDecoded) {
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.keyword = "x";
    dialog.Show();
    Pump();
    restapipp::DataR5SearchFileListTable matches = Matches();
    matches.entries[2]->path = "C:\\Users\\ann\\Fotos &amp; Filme";
    dialog.ShowMatches(matches);
    QTreeWidgetItem* row = dialog.List()->topLevelItem(0);
    EXPECT_EQ(row->text(3).toStdString(), "6.8 KB");
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(4).toStdString(), "Jan 1, 2024, 12:00 AM");
    EXPECT_EQ(dialog.List()->topLevelItem(2)->text(1).toStdString(),
              "C:\\Users\\ann\\Fotos & Filme");
    dialog.Hide();
}

// In German the Modified column names the month as German does, in its
// order and on a 24-hour clock, and the Type column says what kind of file
// a match is in words, never the server's media type.
TEST_F(FindFilesDialogTest, GermanRowsShowGermanDatesAndAReadableType) {
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.keyword = "x";
    dialog.Show();
    Pump();
    dialog.ShowMatches(Matches());
    const struct {
        int row;
        const char* month;
        const char* clock;
    } cases[] = {{0, "März", "07:08"}, {1, "2024", "00:00"}, {2, "Feb", "15:04"}};
    for (const auto& c : cases) {
        const QString modified = dialog.List()->topLevelItem(c.row)->text(4);
        EXPECT_TRUE(modified.contains(QString::fromUtf8(c.month)) && modified.contains(c.clock))
            << modified.toStdString();
        EXPECT_FALSE(modified.contains("AM") || modified.contains("PM") ||
                     modified.contains("Mar "))
            << modified.toStdString();
    }
    for (int row : {0, 2}) {  // the two .txt matches
        const QString type = dialog.List()->topLevelItem(row)->text(2);
        EXPECT_FALSE(type.isEmpty());
        EXPECT_FALSE(type.contains('/')) << type.toStdString();
        EXPECT_EQ(type.toStdString(), FileTypeName("a.txt"));
    }
    dialog.Hide();
}

// A German list says the kind of a file in German, and no name, path or
// kind is cut: a column is as wide as its texts, and the list scrolls
// sideways with the arrow keys when they do not fit.
TEST_F(FindFilesDialogTest, NoColumnIsCutAndTheTypeIsInTheLanguage) {
    for (const char* language : {"en_US", "de_DE"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(SetUiLanguage(language));
        Wizard wizard(false);
        SearchFilesDlg dialog(&wizard.selectFiles);
        dialog.keyword = "x";
        dialog.Show();
        QApplication::setActiveWindow(&dialog);
        Pump();
        restapipp::DataR5SearchFileListTable matches = Matches();
        matches.entries[2]->filename = "a rather long name of a copied holiday photo 2023.txt";
        matches.entries[2]->path =
            "C:\\Users\\ann\\Documents\\Projects\\Archive of the old years\\2023";
        dialog.ShowMatches(matches);
        Pump();
        QTreeWidget* list = dialog.List();
        const QFontMetrics metrics(list->font());
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            for (int column : {0, 1, 2}) {
                const QString text = list->topLevelItem(row)->text(column);
                EXPECT_LE(metrics.horizontalAdvance(text), list->columnWidth(column))
                    << "cut: " << text.toStdString();
            }
        }
        const std::string type = list->topLevelItem(0)->text(2).toStdString();
        if (std::string(language) == "de_DE") {
            EXPECT_EQ(type, "TXT Datei");
        }
        QScrollBar* sideways = list->horizontalScrollBar();
        ASSERT_GT(sideways->maximum(), 0) << "the long row fits: the test shows nothing";
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentItem(list->topLevelItem(2));
        const int before = sideways->value();
        QTest::keyClick(list, Qt::Key_Right);
        EXPECT_GT(sideways->value(), before) << "Right does not move the list sideways";
        dialog.Hide();
    }
}

TEST_F(FindFilesDialogTest, OkWhileSearchingEndsOnlyAfterTheResultsWithWhatIsTickedThen) {
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.Show();
    Pump();
    // As if a search had been sent and had not answered yet.
    dialog.ShowMatches(Matches());
    dialog.List()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    dialog.SetSearchingForTesting(true);
    dialog.SendCommand(IDOK, kBnClicked);
    EXPECT_TRUE(dialog.HasTimer(kIdFfTimer));
    dialog.OnTimer(kIdFfTimer);
    EXPECT_TRUE(dialog.isVisible()) << "still searching";
    EXPECT_TRUE(dialog.HasTimer(kIdFfTimer));
    EventCallCompleted other;
    other.call = 8;
    dialog.OnCallCompleted(&other);
    EXPECT_TRUE(dialog.Searching()) << "another call's end changes nothing";
    EventCallCompleted search;
    search.call = 9;
    dialog.OnCallCompleted(&search);
    EXPECT_FALSE(dialog.Searching());
    dialog.OnTimer(kIdFfTimer);
    EXPECT_FALSE(dialog.HasTimer(kIdFfTimer));
    const std::vector<TickedEntry> ticked = dialog.TakeTicked();
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(ticked[0].idText, "23");
    EXPECT_EQ(ticked[0].folder, 0x10u);
}

TEST_F(FindFilesDialogTest, ClosingWhileSearchingEndsAsCancelOnceTheSearchEnded) {
    Wizard wizard(false);
    SearchFilesDlg dialog(&wizard.selectFiles);
    dialog.Show();
    Pump();
    dialog.ShowMatches(Matches());
    dialog.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dialog.SetSearchingForTesting(true);
    dialog.close();
    Pump();
    EXPECT_TRUE(dialog.HasTimer(kIdFfTimer));
    EventCallCompleted search;
    search.call = 9;
    dialog.OnCallCompleted(&search);
    dialog.OnTimer(kIdFfTimer);
    EXPECT_TRUE(dialog.TakeTicked().empty()) << "Cancel hands nothing back";
    EXPECT_FALSE(dialog.isVisible());
}

// ---------------------------------------------------------------- texts

// The file-selection page and the find dialog with its matches, in every
// language of the text table.
class SelectFilesShownTextsTest : public SelectFilesWindowFixture {};

TEST_F(SelectFilesShownTextsTest, PageAndFindDialogInEveryLanguage) {
    for (const std::string& language : RecoverLanguages()) {
        ASSERT_TRUE(SetUiLanguage(language));
        TakeMissingInterfaceTexts();
        Wizard wizard(false);
        ExpectRecoverTexts(&wizard.frame, "wizard (file selection page)", language);
        SearchFilesDlg dialog(&wizard.selectFiles);
        dialog.keyword = "report";
        ExpectRecoverTexts(&dialog, "find files", language);
        dialog.ShowMatches(Matches());
        ExpectRecoverTexts(&dialog, "find files with matches", language);
        dialog.Hide();
    }
}

}  // namespace
