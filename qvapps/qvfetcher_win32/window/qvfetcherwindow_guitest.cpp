// The restore downloader's windows: the main window in each of its states
// (goldens), the sign-in's checks and sub-dialogs, the download's retries,
// and a whole run against the local data centre: sign in with a second
// factor, choose the prepared restore, download it with four workers, show
// it, and unpack it with 7-Zip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "controls/qvanswerscript.h"
#include "controls/qvmessagebox.h"
#include "files/qvfile.h"
#include "qvclock.h"
#include "qvfetchermaindialog.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "qvfetchersubdialogs.h"
#include "qvfetcherunzipdialog.h"
#include "qvfetcherwindow_test_support.h"
#include "qvhttp_restore_test_support.h"
#include "qvhttp_restorezip.h"
#include "qvfs.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "startup/qvdatacenterenvironments.h"
#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"
#include "testing/qvguitest.h"
#include "upload/qvzip.h"

namespace fs = std::filesystem;

namespace {

// The run tests install the fetcher's executable at this sandbox path and then set the same path
// as the window's own executable path, so both uses have to name the same file.
constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvfetcher.exe";

// The icon of a message box's type flags, in words.
std::string IconOf(uint32_t type) {
    // The icon is one value in bits 4 to 7 of the type; the mask drops the button choice in the
    // low bits. With the Win32 values an information box with OK and Cancel is 0x41, and 0x41 &
    // 0xF0 leaves 0x40. The field is compared as a whole because the warning's 0x30 contains the
    // bits of both error and question.
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return "error icon";
        case MB_ICONQUESTION:
            return "question icon";
        case MB_ICONWARNING:
            return "warning icon";
        case MB_ICONINFORMATION:
            return "information icon";
        default:
            return "no icon";
    }
}

// Every question the window asked, one a line; a message box's ends with
// its icon.
std::string Asked(const QvAnswerScript& script) {
    // The text is built anew from all questions since the script was set up. A search in it can
    // therefore be met by an earlier box of the same test, which is why several tests also count
    // the questions.
    std::string lines;
    for (const QvAnswerScript::Question& question : script.Asked()) {
        lines += question.kind + " | " + question.caption + " | " + question.text;
        // Only a message box's type is read as an icon; the folder and file questions end after
        // their text.
        if (question.kind == "messagebox")
            lines += " | " + IconOf(question.type);
        lines += "\n";
    }
    return lines;
}

// What the stand-in browser was asked to open, once it holds the text
// (all it was asked after ten seconds without it).
std::string BrowserOpened(const QvSandbox& sandbox, const std::string& text) {
    // The browser is a process of its own and writes its file some time after the window has
    // started it, so the file is polled instead of being read once.
    std::string browser;
    QvWaitUntil(
        [&] {
            std::ifstream in(sandbox.Root() + "/browser.txt");
            // Each look reads the file again from its start and replaces what the last look found.
            // While the file does not exist the stream gives nothing, the text stays empty and the
            // wait goes on.
            browser.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return browser.find(text) != std::string::npos;
        },
        10, 50);
    return browser;
}

// The window's picture without a blinking caret.
QImage Grab(QWidget* window) {
    // The caret is drawn or not depending on the moment, which would make the same screen differ
    // from its golden at random. The focus is not given back afterwards, so a test that needs the
    // keyboard's mark in its picture calls QvGrabWindow directly.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    return QvGrabWindow(window);
}

// ---- the main window's states ----------------------------------------------------

class FetcherWindowGoldenTest : public FetcherWindowFixture {};

// One dialog is walked through its screens in the order a user meets them, and each step builds on
// the state the last one left. A step moved or removed changes the pictures after it.
TEST_F(FetcherWindowGoldenTest, EachScreenOfTheMainWindow) {
    FetcherMainDialog dialog;
    dialog.Show();
    dialog.SetControlText(kIdEmail, "ann@example.com");
    QvExpectGolden(Grab(&dialog), QV_GOLDENS_DIR, "fetcher_signin");

    FetcherState().restoreNames = {"Restore of 2026-12-01.zip", "photos.zip"};
    // The name is set before the restore screen opens, because opening it looks the name up in the
    // list: photos.zip is the second of the two names, hence index 1 below.
    FetcherState().selectedName = "photos.zip";
    dialog.OpenRestoreScreen();
    EXPECT_EQ(FetcherState().screen, kScreenRestoreChoice);
    EXPECT_EQ(FetcherState().selectedIndex, 1);
    QvExpectGolden(Grab(&dialog), QV_GOLDENS_DIR, "fetcher_restore_choice");

    // 3 << 30 is 3,221,225,472 bytes, more than a 32-bit integer holds, so the shift is done on an
    // int64_t. A third of it is 2^30 bytes, which the progress sentence shows as 1,024 of 3,072
    // MB.
    const int64_t total = int64_t{3} << 30;
    EXPECT_TRUE(dialog.OnDownloadProgress(0, 0, total, 1024, "photos.zip"));
    EXPECT_TRUE(dialog.OnDownloadProgress(40000, total / 3, total, 8000, "photos.zip"));
    EXPECT_EQ(FetcherState().screen, kScreenDownloading);
    EXPECT_EQ(FetcherState().progressSentence, "1,024 of 3,072 MB");
    EXPECT_EQ(FetcherState().rateSentence, "7 Mbits/sec, 36 minutes left");
    QvExpectGolden(Grab(&dialog), QV_GOLDENS_DIR, "fetcher_downloading");

    // A report whose done bytes equal the total is what ends the download: the screen becomes the
    // finished one and the path is put together from the download folder and the name.
    EXPECT_TRUE(dialog.OnDownloadProgress(90000, total, total, 8000, "photos.zip"));
    EXPECT_EQ(FetcherState().screen, kScreenFinished);
    EXPECT_EQ(FetcherState().downloadedPath, std::string(kDownloads) + "photos.zip");
    // The same button serves several states: it reads Begin Download at first, Cancel while a
    // retry is pending and Show File once the archive is there. Its id stays the same throughout.
    EXPECT_EQ(dialog.ControlText(kIdBeginDownload), "Show File");
    QvExpectGolden(Grab(&dialog), QV_GOLDENS_DIR, "fetcher_finished");

    // The language menu opens over the window and a row switches the language.
    dialog.OnLButtonDown(QPoint(400, 10), Qt::NoModifier);
    // A row of the list is 20 high, so y = 35 + 20 * 6 = 155 lies in row 6. The press further down
    // at 251 = 31 + 20 * 11 lies in row 11, the Brazilian Portuguese one.
    dialog.OnMouseMove(QPoint(400, 35 + 20 * 6), Qt::NoModifier);
    EXPECT_EQ(FetcherState().hoverRow, 6);
    QvExpectGolden(Grab(&dialog), QV_GOLDENS_DIR, "fetcher_language_menu");
    dialog.OnLButtonDown(QPoint(400, 251), Qt::NoModifier);
    EXPECT_FALSE(FetcherState().languageMenuOpen);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "pt_BR");
    dialog.Hide();
}

// ---- sign-in checks, sub-dialogs and retries, without a data centre ---------------

class FetcherWindowTest : public FetcherWindowGoldenTest {};

// The sign-in alert shows its picture (160 x 52) above its text.
TEST_F(FetcherWindowTest, TheSignInAlertShowsItsPicture) {
    // The alert is shown with Show and not run with DoModal, so the test keeps control and can
    // measure the controls while it is open.
    FetcherSignInAlertDialog alert(nullptr);
    alert.Show();
    auto* picture = qobject_cast<QLabel*>(alert.Control(kIdAlertPicture));
    ASSERT_NE(picture, nullptr);
    const QPixmap shown = picture->pixmap();
    ASSERT_FALSE(shown.isNull());
    // The size is taken in device-independent units: on a display with a scale of 2 the pixmap may
    // hold 320 x 104 pixels and still be 160 x 52 here.
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(160, 52));
    EXPECT_EQ(picture->size(), QSize(160, 52));
    EXPECT_LE(picture->geometry().bottom(), alert.Control(kIdAlertText)->geometry().top());
    // The word mark's blue is in it.
    const QImage image = shown.toImage();
    // The loops stop at the first pixel that is strongly blue and hardly red. The limit on red is
    // needed because a white pixel has full blue as well and would otherwise pass.
    bool blue = false;
    for (int y = 0; y < image.height() && !blue; ++y)
        for (int x = 0; x < image.width() && !blue; ++x)
            blue = image.pixelColor(x, y).blue() > 150 && image.pixelColor(x, y).red() < 100;
    EXPECT_TRUE(blue);
    alert.Hide();
}

TEST_F(FetcherWindowTest, AddressesOfTheWrongLengthAreRefusedWithoutARequest) {
    FetcherMainDialog dialog;
    dialog.Show();
    // One address is a single character, the other has 101, so both ends of the permitted length
    // are tried. Each must bring exactly one box, which makes the two questions counted below.
    for (const std::string& email : {std::string("a"), std::string(101, 'a')}) {
        dialog.SetControlText(kIdEmail, email);
        // The box opens and is answered inside SendCommand, so its answer has to be queued before
        // the command is sent.
        script_.Answer("messagebox", "1");
        dialog.SendCommand(kIdSignIn, kBnClicked);
    }
    const std::string asked = Asked(script_);
    EXPECT_EQ(script_.Asked().size(), 2u) << asked;
    EXPECT_NE(asked.find("The username or password was incorrect"), std::string::npos) << asked;
    // A refusal is an error, and its box says so with its icon.
    for (const QvAnswerScript::Question& question : script_.Asked()) {
        EXPECT_EQ(IconOf(question.type), "error icon") << question.text;
    }
    // The refused addresses must leave the sign-in at its first step; otherwise the window would
    // go on to ask for a password for an address it had just turned down.
    EXPECT_FALSE(FetcherState().signIn.EmailEntered());
    dialog.Hide();
}

TEST_F(FetcherWindowTest, TheKnownAccountFillsTheAddressAndALanguageChangeKeepsTheChoices) {
    // The account file has to exist before the dialog is made, as the address and the language are
    // expected to be in place as soon as it is shown.
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<account qvlogin=\"ann@example.com\" qvui_locale=\"de_DE\" />\n</contents>\n"));
    FetcherMainDialog dialog;
    dialog.Show();
    EXPECT_EQ(dialog.ControlText(kIdEmail), "ann@example.com");
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    auto* counts = qobject_cast<QComboBox*>(dialog.Control(kIdThreadsList));
    EXPECT_EQ(counts->currentText().toStdString(), "8 (empfohlen)");  // in the account's German
    // A row's index is not its number of downloads: row 10 stands for 15, while row 3, used in the
    // whole run below, stands for 4.
    counts->setCurrentIndex(10);
    EXPECT_EQ(FetcherState().downloadCount, 15);
    dialog.OnLButtonDown(QPoint(400, 10), Qt::NoModifier);
    // The first press lands on the language button and opens the list; the second, at y = 31 + 20
    // * 5 = 131, lands in row 5.
    dialog.OnLButtonDown(QPoint(400, 31 + 20 * 5), Qt::NoModifier);  // Francais
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "fr_FR");
    // The list's wording depends on the language, so a change of language has to renew its texts
    // without losing the chosen row. Both the shown text and the stored count are checked, since
    // either could fall back to the recommended 8 without the other.
    EXPECT_EQ(counts->currentText().toStdString(), "15");
    EXPECT_EQ(FetcherState().downloadCount, 15);
    dialog.Hide();
}

// The painted language button is reached with Tab and shows the keyboard's
// mark; Space opens the list, the arrows walk it, Enter chooses, Escape
// closes it without a change.
TEST_F(FetcherWindowTest, TheLanguageButtonTakesTabAndChoosesWithTheKeys) {
    FetcherMainDialog dialog;
    dialog.Show();
    // Qt gives a widget the keyboard only in the active window, so the window is made active
    // before any focus is looked at.
    QApplication::setActiveWindow(&dialog);
    // The button's area in the window: from x = 339 it is 124 wide, and from y = 1 it is 29 high.
    // Only this part is compared, so a change elsewhere in the window cannot pass for the
    // keyboard's mark.
    const QRect button(339, 1, 463 - 339, 30 - 1);
    // Pending events are handled a few times first so that a repaint caused by the last key is in
    // the picture. QvGrabWindow is used and not Grab, because Grab clears the focus and with it
    // the mark this test looks for.
    const auto picture = [&dialog, &button] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        return QvGrabWindow(&dialog).copy(button);
    };
    // This picture has to be taken before Tab brings the keyboard to the button, as it is what the
    // marked button is compared with.
    const QImage plain = picture();
    // Tab from the last control of the sign-in screen reaches the button.
    QWidget* before = dialog.findChild<QWidget*>(QStringLiteral("language_button"));
    ASSERT_NE(before, nullptr);
    int tabs = 0;
    // Tab goes round the controls without an end, so the count stops the loop when the button is
    // not among them; the check after it then fails with its message.
    while (dialog.focusWidget() != before && tabs < 20) {
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        ++tabs;
    }
    ASSERT_EQ(dialog.focusWidget(), before) << "Tab never reached the language button";
    EXPECT_NE(picture(), plain) << "the button looks the same with the keyboard on it";
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(FetcherState().languageMenuOpen);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(FetcherState().languageMenuOpen);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "en_US");
    // Return has two meanings here: on the closed button it opens the list, and in the open list
    // it chooses the row. The Escape before it must have left the locale alone and the keyboard on
    // the button for this key to open the list again.
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(FetcherState().languageMenuOpen);
    // It opens on the current language, and Down moves on from there.
    EXPECT_EQ(FetcherState().hoverRow, 0);
    // The list opened on row 0, the current English, so six steps down end on row 6.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Down);  // 0 English ... 6 Deutsch
    EXPECT_EQ(FetcherState().hoverRow, 6);
    // Up and then Down go from row 6 to 5 and back to 6. This tries the Up key and still leaves
    // Deutsch to be chosen by Return.
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Up);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Down);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(FetcherState().languageMenuOpen);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    dialog.Hide();
}

// The open language list is painted on the window: no control stands over
// its rows while it is open, and each comes back when Escape closes it.
TEST_F(FetcherWindowTest, NoControlCoversTheOpenLanguageList) {
    // With a known account the password box is shown as well, so there are more controls that
    // could stand over the list than on an empty sign-in screen.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                                   "<account qvlogin=\"ann@example.com\" />\n</contents>\n"));
    FetcherMainDialog dialog;
    dialog.Show();
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    // The area the open list is painted in, in the window's coordinates: x from 339 to 464 and y
    // from 30 to 252. It has to follow the list's real place and size, or the check below looks at
    // the wrong spot.
    const QRect list(339, 30, 126, 223);
    // Only the controls visible before the list opens are remembered. Controls that are hidden on
    // this screen anyway must not be expected to appear when it closes.
    std::vector<QWidget*> shownBefore;
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            shownBefore.push_back(child);
    }
    QWidget* button = dialog.findChild<QWidget*>(QStringLiteral("language_button"));
    ASSERT_NE(button, nullptr);
    for (int tabs = 0; dialog.focusWidget() != button && tabs < 20; ++tabs) {
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(dialog.focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(FetcherState().languageMenuOpen);
    // Only direct children are compared, because a widget's geometry is given in its parent's
    // coordinates: that of a child further down could not be set against a rectangle of the
    // window.
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) {
            EXPECT_FALSE(child->geometry().intersects(list))
                << child->metaObject()->className() << " " << child->objectName().toStdString();
        }
    }
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(FetcherState().languageMenuOpen);
    // The controls are held by pointer across the opening and closing, so the window has to hide
    // and show them and may not delete and rebuild them.
    for (QWidget* child : shownBefore)
        EXPECT_TRUE(child->isVisible()) << child->objectName().toStdString();
    dialog.Hide();
}

// The keys go where the user types next: the password box of a known
// account at once, else the address and, once it was taken, the password;
// Tab goes from the box being filled to Sign In.
TEST_F(FetcherWindowTest, TheKeyboardStartsWhereTheUserTypesAndFollowsTheSignIn) {
    // A gtest ASSERT returns from the function it stands in and needs that function to return
    // nothing. In this lambda it skips the typing into a null widget, while the test itself goes
    // on.
    const auto typeInto = [](QWidget* focus, const char* text) {
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
    };
    {
        // The first dialog lives in a block of its own, so it is gone before the file is rewritten
        // and the shared state is reset for the second one.
        ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                                       "<account qvlogin=\"ann@example.com\" />\n</contents>\n"));
        FetcherMainDialog dialog;
        dialog.Show();
        EXPECT_FALSE(dialog.Control(kIdPassword)->isHidden());
        EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdPassword));
        typeInto(dialog.focusWidget(), "S3cret");
        EXPECT_EQ(dialog.ControlText(kIdPassword), "S3cret");
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdSignIn));
        dialog.Hide();
    }
    // The file is replaced by one without an account, so the second dialog starts with an empty
    // address and no password box.
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n</contents>\n"));
    // The window's state is kept outside the dialog and outlives it. Without the reset the second
    // dialog would start from what the first one left there.
    ResetFetcherStateForTesting();
    FetcherMainDialog dialog;
    dialog.Show();
    EXPECT_TRUE(dialog.Control(kIdPassword)->isHidden());
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdEmail));
    typeInto(dialog.focusWidget(), "ann@example.com");
    EXPECT_EQ(dialog.ControlText(kIdEmail), "ann@example.com");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdSignIn));
    // The address was taken (as after Enter with an account that wants a password).
    ASSERT_TRUE(dialog.SignInStateEvent("email_entered"));
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdPassword));
    typeInto(dialog.focusWidget(), "S3cret");
    EXPECT_EQ(dialog.ControlText(kIdPassword), "S3cret");
    // The password was refused: its box keeps the keyboard, and the
    // password typed replaces the refused one instead of running on from
    // its end (or landing in the address box).
    ASSERT_TRUE(dialog.SignInStateEvent("revert_to_email_input"));
    // Going back to the address step makes the address box usable again but does not move the
    // keyboard there. Had the old password merely been kept, typing would give S3cretRight-pw in
    // the check below.
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdPassword));
    EXPECT_TRUE(dialog.Control(kIdEmail)->isEnabled());
    typeInto(dialog.focusWidget(), "Right-pw");
    EXPECT_EQ(dialog.ControlText(kIdPassword), "Right-pw");
    EXPECT_EQ(dialog.ControlText(kIdEmail), "ann@example.com");
    // Taking the same address a second time must again lead to the password box, as it does when
    // the user tries again after a refusal.
    ASSERT_TRUE(dialog.SignInStateEvent("email_entered"));
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdPassword));
    dialog.Hide();
}

TEST_F(FetcherWindowTest, AFolderThatCannotBeWrittenKeepsThePreviousOne) {
    FetcherMainDialog dialog;
    dialog.Show();
    // This folder was not made in the sandbox, so the window cannot write to it. The message box
    // is answered as well, since the refusal comes up within the same command.
    script_.Answer("folder", "C:\\Users\\ann\\Missing");
    script_.Answer("messagebox", "1");
    dialog.SendCommand(kIdChangeLocation, kBnClicked);
    EXPECT_STREQ(global_qvfetcherDownloadFolder.GetCStr(), kDownloads);
    EXPECT_NE(
        Asked(script_).find("ERROR: can not write to local disk folder: C:\\Users\\ann\\Missing"),
        std::string::npos)
        << Asked(script_);
    // Writing a file into the folder is what makes the folder exist. It also gives a known number
    // of entries: one before the window tries the folder, and one after it if nothing is left
    // behind.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\Music with a long name\\keep.txt", "x"));
    script_.Answer("folder", "C:\\Users\\ann\\Music with a long name\\");
    dialog.SendCommand(kIdChangeLocation, kBnClicked);
    EXPECT_STREQ(global_qvfetcherDownloadFolder.GetCStr(),
                 "C:\\Users\\ann\\Music with a long name\\");
    EXPECT_EQ(dialog.ControlText(kIdFolder), "C:\\Users\\ann\\Music with a long name\\");
    EXPECT_EQ(sandbox_.CountEntries("C:\\Users\\ann\\Music with a long name"),
              1);  // the test file is gone
    dialog.Hide();
}

// A disk that answers the first look at a file's facts and refuses every
// later one.
class RefuseFactsAfterTheFirstLook : public QvForwardingFileSystem {
public:
    // The base is given the file system in use before this object installs itself; the other way
    // round it would forward its calls to itself without end.
    explicit RefuseFactsAfterTheFirstLook(std::string pathPart)
        : QvForwardingFileSystem(QvFileSystem::Default()), pathPart_(std::move(pathPart)) {
        previous_ = QvFileSystem::Install(this);
    }
    // Puts the former file system back, so the refusal lasts just as long as the object. Nested
    // objects of this kind have to end in the reverse order of their making.
    ~RefuseFactsAfterTheFirstLook() override { QvFileSystem::Install(previous_); }
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        // The count rises only for paths that contain the given part, because && skips its right
        // side for the others. The first look makes it 1 and passes; the second makes it 2 and is
        // refused.
        if (path.find(pathPart_) != std::string::npos && ++looks_ > 1) {
            // An error is set besides returning false, as a caller may ask for the last error to
            // tell a failed look from a missing file.
            QvFileSystem::SetLastError(23);
            return false;
        }
        return QvForwardingFileSystem::GetFacts(path, facts);
    }

private:
    // The file system that was installed before this one. It is not owned and has to outlive this
    // object.
    QvFileSystem* previous_ = nullptr;
    std::string pathPart_;
    int looks_ = 0;
};

// A chosen archive whose size the disk would not give is no empty file: it
// is never called "not a ZIP file"; the message says it could not be read.
TEST_F(FetcherWindowTest, AChosenZipWhoseSizeCannotBeHadIsNotCalledNoZip) {
    FetcherMainDialog dialog;
    dialog.Show();
    FetcherUnzipDialog unzip(&dialog);
    unzip.Show();
    const std::string zip = "C:\\Users\\ann\\Downloads\\restore.zip";
    // The file begins with the four bytes of a ZIP entry's header and is 100 bytes long, so
    // neither its start nor its size is a reason to call it something other than a ZIP file. Only
    // the refused look can cause the message.
    ASSERT_TRUE(sandbox_.WriteFile(zip, "PK\x03\x04" + std::string(96, 'z')));
    script_.Answer("openfile", zip);
    script_.Answer("messagebox", "1");
    {
        // The disk refuses only during the command. It answers again before the checks, so nothing
        // after the block is affected.
        RefuseFactsAfterTheFirstLook refuse("restore.zip");
        unzip.SendCommand(kIdChangeZip, kBnClicked);
    }
    EXPECT_EQ(Asked(script_).find("is not a ZIP file"), std::string::npos) << Asked(script_);
    EXPECT_NE(Asked(script_).find("ERROR: could not read file: " + zip), std::string::npos)
        << Asked(script_);
    // The chosen path is not kept after the failure, so a later unzip cannot start on an archive
    // that could not be read.
    EXPECT_TRUE(FetcherState().zipFile.empty());
    unzip.Hide();
    dialog.Hide();
}

TEST_F(FetcherWindowTest, TheTimerFollowsTheUnpackLogToItsEnd) {
    FetcherMainDialog dialog;
    dialog.Show();
    FetcherWindowState& state = FetcherState();
    // The state of a running unzip is set by hand and no process is started; the test writes the
    // log itself and so decides what each look at it finds.
    state.unzipPaths = qvfetch::MakeUnzipPaths(kDownloads, 2026, 12, 14);
    state.unzipState = kUnzipRunning;
    state.fileCount = 4;
    state.expectedUnpackLogSize = 100;
    // The regular check for the program looks for a file at this path. It has to be there from the
    // start, so that only its deletion further down is reported.
    ASSERT_TRUE(sandbox_.WriteFile(state.unzipPaths.program, "7-Zip"));
    ASSERT_TRUE(sandbox_.WriteFile(state.unzipPaths.unpackLog,
                                   "# Starting\n- C/a.txt\n- C/b.txt\npartial"));
    // The log is looked at every 1.5 s and the timer ticks every 150 ms, so it takes ten ticks to
    // be sure of one look.
    for (int tick = 0; tick < 10; ++tick)
        dialog.OnTimer(kMainTimerId);
    EXPECT_EQ(state.unzipState, kUnzipRunning);
    // The last full line counts. The word after it has no line end yet and may still be growing,
    // so it is not taken for a name.
    EXPECT_EQ(state.lastExtracting, "C/b.txt");
    // The four pieces of the log have 11, 10, 10 and 7 bytes, together 38. On a bar of 300 steps
    // that gives 38 * 300 / 100 = 114.
    EXPECT_EQ(state.unzipProgress, 38 * 300 / 100);  // 38 bytes of the 100 expected
    // Two files are named in the log, but the last one named is still being written, so only the
    // one before it is done.
    EXPECT_EQ(state.filesDone, 1);
    // The closing line decides that the unzip is done, not the number of files: this log names one
    // of the four expected and still ends the run.
    ASSERT_TRUE(sandbox_.WriteFile(state.unzipPaths.unpackLog,
                                   "# Starting\n- C/a.txt\nEverything is Ok\n"));
    for (int tick = 0; tick < 10; ++tick)
        dialog.OnTimer(kMainTimerId);
    EXPECT_EQ(state.unzipState, kUnzipDone);

    // A 7-Zip program that vanished while it ran (say, taken by a virus
    // scanner) is reported when the 150-second check comes round.
    state.unzipState = kUnzipRunning;
    state.unzipStartMillis = 0;
    const QvString program(state.unzipPaths.program.c_str());
    QvBestEffort(QvFile::DeleteFile(&program), "test clean-up");
    script_.Answer("messagebox", "1");
    // The next tick is the 1,000th, and 1,000 ticks of 150 ms are the 150 seconds between two
    // looks for the program. Setting the count spares the test the ticks in between.
    state.ticks = 999;
    dialog.OnTimer(kMainTimerId);
    EXPECT_EQ(state.unzipState, kUnzipFailed);
    EXPECT_NE(Asked(script_).find("ERROR: 7za.exe program does not exist in the expected location"),
              std::string::npos)
        << Asked(script_);
    dialog.Hide();
}

TEST_F(FetcherWindowTest, TheCodeDialogTakesExactlySixBytes) {
    FetcherMainDialog main;
    main.Show();
    // With a time-based code nothing is sent to the user, so there is nothing to send again, and
    // the resend button is expected to be hidden below.
    FetcherState().timeBasedCode = true;
    FetcherCodeDialog dialog(&main);
    // DoModal returns only when the dialog closes, so the steps are queued before it and run from
    // the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // One code is too short and one too long. The third has six characters but seven bytes, as
        // its last letter takes two in UTF-8, so it shows that bytes are counted. Each must bring
        // one box, empty the field and leave the dialog open.
        for (const char* code : {"12345", "1234567", "12345\xc3\xa9"}) {
            dialog.SetControlText(kIdCode, code);
            script_.Answer("messagebox", "1");
            dialog.SendCommand(IDOK, kBnClicked);
            EXPECT_EQ(dialog.ControlText(kIdCode), "") << code;
        }
        EXPECT_TRUE(dialog.Control(kIdResendCode)->isHidden());
        // The blanks around the code are removed before it is measured: eight bytes are typed and
        // six remain. Letters are taken as well as digits, whatever the message says.
        dialog.SetControlText(kIdCode, " abc123 ");
        dialog.SendCommand(IDOK, kBnClicked);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(FetcherState().collectedCode, "abc123");
    EXPECT_EQ(script_.Asked().size(), 3u) << Asked(script_);
    EXPECT_NE(Asked(script_).find("Verify codes are exactly 6 digits."), std::string::npos);

    // Closing it is a cancelled code.
    std::string code;
    QTimer::singleShot(0, [&] {
        // EnterTwoFactor makes its own dialog, which the test has no variable for, so it is found
        // as the active modal window.
        if (auto* open = dynamic_cast<FetcherCodeDialog*>(QApplication::activeModalWidget()))
            open->SendCommand(IDCANCEL, kBnClicked);
    });
    EXPECT_FALSE(main.EnterTwoFactor(&code));
    main.Hide();
}

TEST_F(FetcherWindowTest, TheDataCentreDialogSwitchesEnvironmentsOnlyOnOk) {
    // The address is copied into a string of its own, because the global it comes from is about to
    // be set to other values.
    const std::string production = global_currentDataCenterUrl.GetCStr();
    FetcherMainDialog main;
    main.Show();
    // Each call makes a new dialog, picks the fourth environment and closes it with the given
    // button, so the two runs differ in nothing but OK or Cancel.
    auto choose = [&](int button) {
        FetcherDataCentreDialog dialog(&main);
        QTimer::singleShot(0, [&] {
            qobject_cast<QComboBox*>(dialog.Control(kIdEnvironmentList))->setCurrentIndex(3);
            dialog.SendCommand(button, kBnClicked);
        });
        dialog.DoModal();
    };
    choose(IDCANCEL);
    EXPECT_EQ(global_currentDataCenterUrl.GetCStr(), production);
    choose(IDOK);
    EXPECT_STREQ(global_currentDataCenterUrl.GetCStr(), kQvDataCenterEnvironments[3].dataCenterUrl);
    EXPECT_STREQ(global_currentFirstTouchApiServerUrl.GetCStr(),
                 kQvDataCenterEnvironments[3].firstTouchApiServerUrl);
    // Typed addresses are kept trimmed.
    FetcherDataCentreDialog typed(&main);
    QTimer::singleShot(0, [&] {
        // The blanks and the tab around the typed addresses must be gone from the globals, as the
        // request addresses are built on them.
        typed.SetControlText(kIdDataCentreUrl, "  https://ca.example/ \t");
        typed.SetControlText(kIdApiUrl, " https://api.example ");
        typed.SendCommand(IDOK, kBnClicked);
    });
    typed.DoModal();
    EXPECT_STREQ(global_currentDataCenterUrl.GetCStr(), "https://ca.example/");
    EXPECT_STREQ(global_currentFirstTouchApiServerUrl.GetCStr(), "https://api.example");
    // The globals outlive the test, so the first environment is put back for the tests that run
    // after it in the same process.
    global_currentDataCenterUrl.Set(kQvDataCenterEnvironments[0].dataCenterUrl);
    global_currentFirstTouchApiServerUrl.Set(kQvDataCenterEnvironments[0].firstTouchApiServerUrl);
    main.Hide();
}

// The download is tried again only while its failure may pass, a few times
// and further apart each time; the window answers meanwhile and can cancel.
class FetcherDownloadRetryTest : public FetcherWindowGoldenTest {
protected:
    // Brings the window to the restore choice with the address already taken and without any data
    // centre. The sandbox's clock is installed before the dialog is made, so that the pauses
    // between tries are counted on it and can be read with SleptMilliseconds.
    void SetUp() override {
        FetcherWindowGoldenTest::SetUp();
        previous_ = qvhost::SetClock(&sandbox_.Clock());
        dialog_ = std::make_unique<FetcherMainDialog>();
        dialog_->Show();
        FetcherState().restoreNames = {"r.zip"};
        FetcherState().selectedName = "r.zip";
        dialog_->OpenRestoreScreen();
        FetcherState().signIn.Event("email_entered");
        FetcherState().singleSignOn = true;  // no password box to fill
    }
    // Undoes SetUp in reverse: the dialog goes before the clock is changed back, so no dialog is
    // left over that began on one clock and ends on another.
    void TearDown() override {
        SetFetcherDownloadForTesting(nullptr);
        dialog_->Hide();
        dialog_.reset();
        qvhost::SetClock(previous_);
        FetcherWindowGoldenTest::TearDown();
    }
    // Runs Begin Download with the results given in turn (the last repeats).
    int Run(std::vector<int> results) {
        // Counts the tries. The count is complete when SendCommand returns, because the window
        // makes all its tries and pauses within that one command.
        int calls = 0;
        SetFetcherDownloadForTesting([&calls, results](QvString* finalPath) {
            // The index stops at the last result: {5, 4, 1} gives 5, 4 and then 1, and {5} gives 5
            // each time. The list must not be empty, as size() - 1 would then wrap round to a huge
            // index.
            const int result = results[std::min<size_t>(calls, results.size() - 1)];
            ++calls;
            // Only result 1 is a success, and only then is there a path to hand back.
            if (result == 1)
                finalPath->Set("C:\\Users\\ann\\Downloads\\r.zip");
            return result;
        });
        script_.Answer("messagebox", "1");
        dialog_->SendCommand(kIdBeginDownload, kBnClicked);
        return calls;
    }

    std::unique_ptr<FetcherMainDialog> dialog_;
    qvhost::QvClock* previous_ = nullptr;
};

TEST_F(FetcherDownloadRetryTest, ADroppedConnectionIsTriedAgainAfterAPause) {
    EXPECT_EQ(Run({5, 4, 1}), 3);
    // There is one pause before the second try and one before the third, each twice as long as the
    // last, 6,000 ms in all.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds(), 2000 + 4000);
    EXPECT_NE(Asked(script_).find("Successfully downloaded file! | information icon"),
              std::string::npos)
        << Asked(script_);
    EXPECT_EQ(FetcherState().downloadedPath, "C:\\Users\\ann\\Downloads\\r.zip");
}

TEST_F(FetcherDownloadRetryTest, APersistentFailureEndsAfterFiveTriesAndIsShown) {
    // Five tries have four pauses between them, 30,000 ms in all; after the last try the failure
    // is shown without a further pause.
    EXPECT_EQ(Run({5}), qvfetch::kDownloadAttempts);
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds(), 2000 + 4000 + 8000 + 16000);
    EXPECT_NE(Asked(script_).find("At first established connection"), std::string::npos)
        << Asked(script_);
    EXPECT_FALSE(dialog_->RetryPending());
}

TEST_F(FetcherDownloadRetryTest, OtherResultsAreShownAtOnce) {
    // A success stands second in the list, so a mistaken retry would be seen as a count of 2. Each
    // result brings its one box, which makes the four questions counted below.
    for (int result : {8, 7, 10, 0}) {
        EXPECT_EQ(Run({result, 1}), 1) << result;
    }
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds(), 0);
    EXPECT_EQ(script_.Asked().size(), 4u) << Asked(script_);
    EXPECT_NE(Asked(script_).find("not finished being prepared"), std::string::npos);
}

TEST_F(FetcherDownloadRetryTest, TheWaitCanBeCancelled) {
    // This runs while the window waits out its first pause, inside the command that Run has sent.
    // It can do so only because the wait keeps handling events.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(dialog_->RetryPending());
        EXPECT_EQ(dialog_->ControlText(kIdBeginDownload), "Cancel");
        EXPECT_NE(FetcherState().rateSentence.find("trying again in"), std::string::npos);
        dialog_->SendCommand(kIdBeginDownload, kBnClicked);
    });
    // One call shows that cancelling ended the tries at once. The failure that led to the wait is
    // still reported, and the button is ready for a new start.
    EXPECT_EQ(Run({5}), 1);
    EXPECT_NE(Asked(script_).find("At first established connection"), std::string::npos)
        << Asked(script_);
    EXPECT_EQ(dialog_->ControlText(kIdBeginDownload), "Begin Download");
}

// ---- a whole run against the local data centre ----------------------------------

class FetcherWindowRunTest : public QvHttpRestoreTest {
protected:
    // A QApplication has to exist before the first widget is made, and this fixture is built on
    // the data centre's tests and not on the window's.
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        // The number of workers is remembered across downloads, so it is forgotten both before and
        // after each test; otherwise one test's choice would reach into the next.
        QvForgetRestoreZipWorkerCountForTesting();
        // The workers and 7-Zip are real processes on the real clock.
        previous_ = qvhost::SetClock(&realClock_);
        ASSERT_TRUE(sandbox_.InstallProgram(kProgram, QV_FETCHER_PATH));
        // The file names the program that opens addresses and folders in the sandbox. That program
        // writes down what it was asked for, and BrowserOpened reads it back.
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";
        QvInstallAnswerScript(&script_);
    }
    void TearDown() override {
        // The script is a member of this fixture and is installed by pointer, so it is taken out
        // before the fixture goes.
        QvInstallAnswerScript(nullptr);
        qvhost::SetClock(previous_);
        QvForgetRestoreZipWorkerCountForTesting();
        // The local data centre ends with the test, so its addresses must not stay in the globals.
        global_currentDataCenterUrl.Set(kQvDataCenterEnvironments[0].dataCenterUrl);
        global_currentFirstTouchApiServerUrl.Set(
            kQvDataCenterEnvironments[0].firstTouchApiServerUrl);
        QvHttpRestoreTest::TearDown();
    }
    // Needs a data centre that has been started, since its addresses are copied here, and has to
    // come before the dialog is made. The window state is renewed first and the globals are set
    // after it.
    void PointAtTheDataCentre() {
        FreshWindowState(sandbox_);
        global_qvfetcherOwnExecutablePath.Set(kProgram);
        global_currentDataCenterUrl.Set(CaUrl().c_str());
        global_currentFirstTouchApiServerUrl.Set(ApiUrl().GetCStr());
    }

    qvhost::QvSystemClock realClock_;
    qvhost::QvClock* previous_ = nullptr;
    QvAnswerScript script_;
};

TEST_F(FetcherWindowRunTest, SignInDownloadWithFourWorkersShowAndUnpack) {
    WriteInstallFile(kHostGuid, "100");
    StartDataCentre();
    AddAccount({{"email", kEmail},
                {"password", kPassword},
                {"secondFactor", "sms"},
                {"secondFactorCode", "424242"}});
    // Two files have the same contents, one path has letters outside ASCII, and one file is
    // 3,145,731 bytes long. The literal with the umlaut is split because a hex escape takes in
    // every hex digit that follows it: the e after \x9f would become part of it.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\Documents\\plan.txt", "the plan\n"},
        {"C:\\Users\\ann\\Documents\\copy of plan.txt", "the plan\n"},
        {"C:\\Users\\ann\\Documents\\Gr\xc3\xbc\xc3\x9f"
         "e\\caf\xc3\xa9.txt",
         "caf\xc3\xa9 au lait\n"},
        {"C:\\Users\\ann\\Pictures\\big.bin", std::string(3 * 1024 * 1024, 'b') + "end"},
    };
    BackUp(files);
    PrepareRestore({{"display_filename", "r.zip"}});
    PointAtTheDataCentre();
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDownloads) + "keep.txt", "x"));

    FetcherMainDialog dialog;
    dialog.Show();
    // The address first: the account wants a password.
    dialog.SetControlText(kIdEmail, kEmail);
    dialog.SendCommand(kIdSignIn, kBnClicked);
    // The first Sign In sends only the address. Its answer decides what is asked next, here a
    // password, and only then does the box for it appear.
    ASSERT_TRUE(FetcherState().signIn.EmailEntered()) << Asked(script_) << Log();
    EXPECT_FALSE(dialog.Control(kIdPassword)->isHidden());
    // Then the password and the texted code, asked for once more on the way.
    dialog.SetControlText(kIdPassword, kPassword);
    bool codeAsked = false;
    // The code dialog opens inside the second Sign In and holds that call until it is closed, so
    // its handling is queued beforehand.
    QTimer::singleShot(0, [&] {
        auto* code = dynamic_cast<FetcherCodeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(code, nullptr);
        codeAsked = true;
        EXPECT_FALSE(code->Control(kIdResendCode)->isHidden());
        code->SendCommand(kIdResendCode, kBnClicked);
        code->SetControlText(kIdCode, "424242");
        code->SendCommand(IDOK, kBnClicked);
    });
    dialog.SendCommand(kIdSignIn, kBnClicked);
    // An ASSERT in the queued steps leaves only the lambda, so this flag is what tells the test
    // that the dialog really came up.
    EXPECT_TRUE(codeAsked);
    ASSERT_EQ(FetcherState().screen, kScreenRestoreChoice) << Asked(script_) << Log();
    EXPECT_EQ(FetcherState().selectedName, "r.zip");
    EXPECT_NE(Log().find("After triggering api/restoreinfo to get new verify code"),
              std::string::npos);

    // Four simultaneous downloads.
    qobject_cast<QComboBox*>(dialog.Control(kIdThreadsList))->setCurrentIndex(3);
    EXPECT_EQ(FetcherState().downloadCount, 4);
    script_.Answer("messagebox", "1");
    dialog.SendCommand(kIdBeginDownload, kBnClicked);
    ASSERT_EQ(FetcherState().downloadedPath, std::string(kDownloads) + "r.zip")
        << Asked(script_) << Log();
    EXPECT_EQ(FetcherState().screen, kScreenFinished);
    EXPECT_NE(Log().find(" - weAreUsingThreads numThreads=4"), std::string::npos);
    EXPECT_NE(Asked(script_).find("Successfully downloaded file!"), std::string::npos);
    ASSERT_FALSE(FetcherState().authToken.empty());
    // The token gives access to the account, so it must not be in the log. It is checked to be
    // there first, as the search means nothing without one.
    EXPECT_EQ(Log().find(FetcherState().authToken), std::string::npos);

    // Show File hands the archive's folder to the file manager.
    dialog.SendCommand(kIdBeginDownload, kBnClicked);
    const std::string shown = "open " + sandbox_.HostPath("C:\\Users\\ann\\Downloads");
    const std::string browser = BrowserOpened(sandbox_, shown);
    EXPECT_NE(browser.find(shown), std::string::npos) << browser;

    // Unzip the downloaded archive into the download folder.
    bool unzipped = false;
    // The unzip dialog is modal too, so its steps are queued and reach it through the pointer kept
    // in the window's state.
    QTimer::singleShot(0, [&] {
        FetcherUnzipDialog* unzip = FetcherState().unzipDialog;
        ASSERT_NE(unzip, nullptr);
        unzip->SendCommand(IDOK, kBnClicked);
        ASSERT_EQ(FetcherState().unzipState, kUnzipRunning) << Asked(script_) << Log();
        // The number comes from listing the archive and has to equal the number of files backed
        // up, without the folders that lead to them.
        EXPECT_EQ(FetcherState().fileCount, 4)
            << sandbox_.ReadFile(FetcherState().unzipPaths.listingLog);
        // At most 600 looks, 50 ms apart, which is 30 seconds. The sleep keeps this thread from
        // handling the window's timer, so the watch is called by hand, without the look for the
        // program.
        for (int i = 0; i < 600 && FetcherState().unzipState == kUnzipRunning; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            FetcherWatchUnzip(false);
        }
        unzipped = FetcherState().unzipState == kUnzipDone;
        EXPECT_EQ(unzip->ControlText(IDOK), "Show Results");
        // The dialog has to be closed here, or the command that opened it would not return.
        unzip->SendCommand(IDCANCEL, kBnClicked);
    });
    dialog.SendCommand(kIdUnzipFile, kBnClicked);
    ASSERT_TRUE(unzipped) << Asked(script_)
                          << sandbox_.ReadFile(FetcherState().unzipPaths.unpackLog);
    const std::string output = FetcherState().unzipPaths.outputFolder;
    for (const auto& [path, contents] : files) {
        const std::string entry = "\\C" + path.substr(2);
        EXPECT_EQ(sandbox_.ReadFile(output + entry), contents) << path;
    }
    dialog.Hide();
}

// A block request the data centre refuses fails the download's first try;
// the window tries again after its pause and the archive arrives whole.
TEST_F(FetcherWindowRunTest, ARefusedDownloadIsTriedAgainAfterAPauseAndArrivesWhole) {
    StartWithRestoreAccount();
    BackUp({{"C:\\Users\\ann\\Documents\\plan.txt", "the plan\n"}});
    const std::string rid = PrepareRestore({{"display_filename", "r.zip"}});
    // These are the archive's bytes as the data centre keeps them. They are read beforehand so
    // that the downloaded file can be compared with them at the end.
    const std::string archive = StoredFile("restores/" + rid + "/archive.zip");
    ASSERT_FALSE(archive.empty());
    PointAtTheDataCentre();
    // Just one block request is answered with 503; after that the data centre serves as usual, so
    // the second try can succeed.
    SetFault("api/restorezipdownloadex:status=503,times=1");

    FetcherMainDialog dialog;
    dialog.Show();
    dialog.SetControlText(kIdEmail, kEmail);
    dialog.SendCommand(kIdSignIn, kBnClicked);
    ASSERT_TRUE(FetcherState().signIn.EmailEntered()) << Asked(script_) << Log();
    dialog.SetControlText(kIdPassword, kPassword);
    dialog.SendCommand(kIdSignIn, kBnClicked);
    ASSERT_EQ(FetcherState().screen, kScreenRestoreChoice) << Asked(script_) << Log();

    script_.Answer("messagebox", "1");
    dialog.SendCommand(kIdBeginDownload, kBnClicked);
    ASSERT_EQ(FetcherState().downloadedPath, std::string(kDownloads) + "r.zip")
        << Asked(script_) << Log();
    // This fixture runs on the real clock, so the test really waits these two seconds. The third
    // attempt is looked for as well, to show that a single refusal costs a single pause.
    EXPECT_NE(Log().find("after a pause of 2000 ms (attempt 2 of 5)"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("(attempt 3 of 5)"), std::string::npos) << "one refusal, one retry";
    EXPECT_NE(Asked(script_).find("Successfully downloaded file!"), std::string::npos)
        << Asked(script_);
    EXPECT_EQ(sandbox_.ReadFile(FetcherState().downloadedPath), archive);
    dialog.Hide();
}

// A password the data centre refuses leaves the keyboard in the password
// box with the refused password selected: the user types it again hidden,
// never into the address box in clear, and Return signs in with it.
TEST_F(FetcherWindowRunTest, ARefusedPasswordIsTypedAgainIntoThePasswordBox) {
    StartWithRestoreAccount();
    BackUp({{"C:\\Users\\ann\\Documents\\plan.txt", "the plan\n"}});
    PrepareRestore({{"display_filename", "r.zip"}});
    PointAtTheDataCentre();
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDownloads) + "keep.txt", "x"));

    FetcherMainDialog dialog;
    dialog.Show();
    QApplication::setActiveWindow(&dialog);
    auto* email = qobject_cast<QLineEdit*>(dialog.Control(kIdEmail));
    auto* password = qobject_cast<QLineEdit*>(dialog.Control(kIdPassword));
    ASSERT_NE(email, nullptr);
    ASSERT_NE(password, nullptr);
    ASSERT_EQ(dialog.focusWidget(), email);
    QTest::keyClicks(email, kEmail);
    // Return in the address box does what the Sign In button does; the keyboard then moves on by
    // itself, which the next check relies on.
    QTest::keyClick(email, Qt::Key_Return);
    ASSERT_EQ(dialog.focusWidget(), password) << Asked(script_) << Log();
    QTest::keyClicks(password, "Wrong-pw");
    script_.Answer("messagebox", "1");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_NE(Asked(script_).find("The username or password was incorrect"), std::string::npos)
        << Asked(script_) << Log();
    EXPECT_EQ(FetcherState().screen, kScreenSignIn);

    // Still hidden, selected, and what is typed next replaces it.
    ASSERT_EQ(dialog.focusWidget(), password);
    EXPECT_FALSE(password->isHidden());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The whole refused password is selected, so the first key typed replaces it. Without the
    // selection the new password would be added to the old one and refused again.
    EXPECT_EQ(password->selectedText().toStdString(), "Wrong-pw");
    EXPECT_TRUE(email->isEnabled()) << "the address can still be changed";
    QTest::keyClicks(dialog.focusWidget(), kPassword);
    // The address is compared too, because a keyboard that had gone back to it would have put the
    // password there in readable form.
    EXPECT_EQ(email->text().toStdString(), kEmail);
    EXPECT_EQ(password->text().toStdString(), kPassword);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(FetcherState().screen, kScreenRestoreChoice) << Asked(script_) << Log();
    EXPECT_EQ(FetcherState().selectedName, "r.zip");
    dialog.Hide();
}

TEST_F(FetcherWindowRunTest, SingleSignOnLogsTheCredentialsLengthOnly) {
    WriteInstallFile(kHostGuid, "100");
    StartDataCentre();
    // This account has no password, only the code the browser brings back, so a single Sign In
    // goes all the way through.
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "c0de-from-the-browser"}});
    PointAtTheDataCentre();
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";
    FetcherMainDialog dialog;
    dialog.Show();
    dialog.SetControlText(kIdEmail, "sso@example.com");
    script_.Answer("messagebox", "1");
    dialog.SendCommand(kIdSignIn, kBnClicked);
    const std::string token = FetcherState().authToken;
    ASSERT_FALSE(token.empty()) << Asked(script_) << Log();
    EXPECT_TRUE(FetcherState().singleSignOn);
    const std::string log = Log();
    // The length in the log is compared with the token the window really holds, so the line proves
    // that a credential arrived without showing it.
    EXPECT_NE(log.find("successfully got back a v5AuthCredential of length " +
                       std::to_string(token.size())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    // Signed in, with nothing prepared yet.
    EXPECT_NE(Asked(script_).find("There are no ZIP files to download"), std::string::npos)
        << Asked(script_);
    dialog.Hide();
}

TEST_F(FetcherWindowRunTest, ACompromisedPasswordShowsTheAlertAndItsArticle) {
    WriteInstallFile(kHostGuid, "100");
    StartDataCentre();
    AddAccount({{"email", kEmail}, {"password", kPassword}, {"compromised", true}});
    PointAtTheDataCentre();
    FetcherMainDialog dialog;
    dialog.Show();
    dialog.SetControlText(kIdEmail, kEmail);
    dialog.SendCommand(kIdSignIn, kBnClicked);
    dialog.SetControlText(kIdPassword, kPassword);
    std::string alert;
    QTimer::singleShot(0, [&] {
        auto* open = dynamic_cast<FetcherSignInAlertDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(open, nullptr);
        alert = open->ControlText(kIdAlertText);
        // OK closes the alert and lets the sign-in command go on; the article's address is then
        // looked for in what the browser was asked to open.
        open->SendCommand(IDOK, kBnClicked);
    });
    dialog.SendCommand(kIdSignIn, kBnClicked);
    EXPECT_EQ(alert,
              "Your current password is not secure enough to use with Quorvane.\r\n\r\nYou must "
              "reset your password "
              "before signing in. We have sent you an email with additional instructions.");
    // The right password was given and still does not sign in: the window goes back to its first
    // step, as the password has to be reset first.
    EXPECT_FALSE(FetcherState().signIn.EmailEntered());
    EXPECT_EQ(FetcherState().screen, kScreenSignIn);
    const std::string browser = BrowserOpened(sandbox_, "/articles/360016436774");
    EXPECT_NE(browser.find("hc/en-us/articles/360016436774"), std::string::npos) << browser;
    dialog.Hide();
}

TEST_F(FetcherWindowRunTest, AnArchiveWithAnEntryOutsideTheDestinationIsNotUnpacked) {
    FreshWindowState(sandbox_);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDownloads) + "keep.txt", "x"));
    // An archive whose second entry climbs out of the output folder.
    const QvString zip((std::string(kDownloads) + "evil.zip").c_str());
    // The harmless entry comes first, so a check that looked at the first entry alone would let
    // the archive through.
    const QvString good("fine.txt");
    const QvString evil("../../escaped.txt");
    ASSERT_TRUE(QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>("x"), 1, &good,
                                        0, false));
    ASSERT_TRUE(QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>("y"), 1, &evil,
                                        0, false));
    // The archive is put into the state before the dialog opens, as a finished download would
    // leave it, so no file has to be chosen.
    FetcherState().zipFile = zip.GetCStr();
    FetcherMainDialog dialog;
    dialog.Show();
    script_.Answer("messagebox", "1");
    QTimer::singleShot(0, [&] {
        FetcherUnzipDialog* unzip = FetcherState().unzipDialog;
        ASSERT_NE(unzip, nullptr);
        unzip->SendCommand(IDOK, kBnClicked);
        // The refusal comes from the listing, before anything is extracted, so the state is
        // already failed when the OK command returns.
        EXPECT_EQ(FetcherState().unzipState, kUnzipFailed);
        unzip->SendCommand(IDCANCEL, kBnClicked);
    });
    dialog.SendCommand(kIdUnzipFile, kBnClicked);
    EXPECT_NE(Asked(script_).find("../../escaped.txt"), std::string::npos) << Asked(script_);
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\Users\\escaped.txt")));
    // The output folder must not exist either. When the unzip failed before its paths were set, a
    // path this test never creates is looked up in its place.
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(FetcherState().unzipPaths.unpackLog.empty()
                                                  ? "C:\\none"
                                                  : FetcherState().unzipPaths.outputFolder)));
    dialog.Hide();
}

}  // namespace
