// The dialog host: a sample dialog from a template, painted in design
// units, compared with its golden pictures at 96, 144 and 192 DPI; timers
// inside a modal loop, Enter and Escape, posted user messages, clicks at
// design points, and a message from another thread through the registry.
#include "host/qvdialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

#include "controls/qvanswerscript.h"
#include "controls/qvmessagebox.h"
#include "controls/qvpopupmenu.h"
#include "host/qvwindowidentity.h"
#include "paint/qvfontcache.h"
#include "qvsandbox.h"
#include "testing/qvguitest.h"

namespace {

constexpr int kIdName = 1001;
constexpr int kIdRemember = 1002;
constexpr int kIdSkinButton = 1100;
constexpr int kIdHelp = 1199;
constexpr int kIdBanner = 1206;

QvTemplate SampleTemplate() {
    QvTemplate t;
    t.width = 220;
    t.height = 120;
    t.caption = "Sample";
    t.rows = {
        {1000, QvControlKind::kLabel, 10, 40, 60, 10, 0, "Computer name:"},
        {kIdName, QvControlKind::kEdit, 75, 38, 130, 13, 0, "ann-laptop"},
        {kIdRemember, QvControlKind::kCheckBox, 10, 58, 150, 10, 0, "Remember me"},
        {kIdSkinButton, QvControlKind::kOwnerDrawButton, 10, 74, 60, 16, 0, "Backup Now"},
        {kIdHelp, QvControlKind::kLink, 80, 78, 60, 10, 0, "Help centre"},
        {kIdBanner, QvControlKind::kPicture, 0, 0, 220, 30, kStyleHidden, ""},
        {IDOK, QvControlKind::kPushButton, 110, 100, 50, 14, kStyleDefault, "OK"},
        {IDCANCEL, QvControlKind::kPushButton, 165, 100, 50, 14, 0, "Cancel"},
    };
    return t;
}

class SampleDialog : public QvDialog {
public:
    SampleDialog() {
        CreateFromTemplate(SampleTemplate());
        SetColours(QColor(255, 255, 255), QColor(0, 0, 0));
    }

    std::vector<std::pair<int, int>> commands;
    std::vector<QPoint> clicks;
    int timerTicks = 0;
    int endAfterTicks = 0;
    std::vector<std::tuple<int, int64_t, int64_t>> users;
    std::thread::id userThread;

protected:
    bool OnInitDialog() override {
        if (endAfterTicks > 0) SetTimer(7, 5);
        return true;
    }
    void OnCommand(int id, int code) override {
        commands.emplace_back(id, code);
        QvDialog::OnCommand(id, code);
    }
    void OnTimer(int id) override {
        if (id != 7) return;
        if (++timerTicks == endAfterTicks) {
            KillTimer(7);
            EndDialog(100 + timerTicks);
        }
    }
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers) override { clicks.push_back(design); }
    void OnUser(int n, int64_t w, int64_t l) override {
        users.emplace_back(n, w, l);
        userThread = std::this_thread::get_id();
    }
    void OnPaint(QvDc& dc) override {
        // A banner band, a divider and a headline, as the panel's painters do.
        const QvDesignRect banner = ControlRect(kIdBanner);
        dc.FillRect(banner.left, banner.top, banner.right - banner.left, banner.bottom - banner.top,
                    QColor(240, 240, 240));
        dc.DrawHorizontalLine(0, DesignWidth(), banner.bottom, QColor(0xE1, 0xE4, 0xE9));
        dc.DrawVerticalLine(DesignWidth() - 20, 40, 120, QColor(0xE1, 0xE4, 0xE9));
        const QFont* headline = GetPnlFonts().GetFont("Segoe UI", 14 * dc.Dpi() / 72, kPnlFontSemibold);
        if (headline != nullptr) dc.DrawText(12, 6, QStringLiteral("Backup is up to date"), *headline, Qt::black);
        const QFont* small = GetPnlFonts().GetFont("Calibri", 12 * dc.Dpi() / 72, kPnlFontBold);
        if (small != nullptr) dc.DrawText(250, 12, QStringLiteral("ann@example.com"), *small, QColor(0x90, 0x90, 0x90));
    }
    void DrawItem(const QvDrawItem& item) override {
        item.dc->FillRect(0, 0, item.rect.right, item.rect.bottom,
                          item.selected ? QColor(30, 90, 150) : QColor(47, 115, 214));
        const QFont* font = GetPnlFonts().GetFont("Segoe UI", 9 * item.dc->Dpi() / 72, 0);
        if (font != nullptr) item.dc->DrawText(8, 4, QStringLiteral("Backup Now"), *font, Qt::white);
    }

private:
    int DesignWidth() const { return width(); }
};

class QvDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
};
class QvDialogGoldenTest : public QvDialogTest {};

TEST_F(QvDialogGoldenTest, SampleDialogMatchesItsGoldenAndIsStable) {
    SampleDialog dialog;
    dialog.Show();
    ASSERT_EQ(dialog.Dpi(), QvGuiTestDpi());
    const QImage first = QvGrabWindow(&dialog);
    // The window covers design size x DPI / 96 device pixels, a fraction
    // rounded up (the painted picture itself is rounded down: QvDcTest).
    EXPECT_EQ(first.width(), (dialog.width() * QvGuiTestDpi() + 95) / 96);
    EXPECT_EQ(first.height(), (dialog.height() * QvGuiTestDpi() + 95) / 96);
    QvExpectGolden(first, QV_GOLDENS_DIR, "sample_dialog");
    SampleDialog again;
    again.Show();
    EXPECT_EQ(first, QvGrabWindow(&again)) << "two renderings differ";
}

TEST_F(QvDialogGoldenTest, ClicksArriveAtTheirDesignPoint) {
    SampleDialog dialog;
    dialog.Show();
    QvClickAt(&dialog, QPoint(250, 12));
    QvClickAt(&dialog, QPoint(5, 150));
    ASSERT_EQ(dialog.clicks.size(), 2u);
    EXPECT_EQ(dialog.clicks[0], QPoint(250, 12));
    EXPECT_EQ(dialog.clicks[1], QPoint(5, 150));
    // A click on a control goes to the control, which sends its command.
    const QvDesignRect button = dialog.ControlRect(kIdSkinButton);
    QvClickAt(&dialog, QPoint(button.left + 3, button.top + 3));
    ASSERT_FALSE(dialog.commands.empty());
    EXPECT_EQ(dialog.commands.back(), std::make_pair(kIdSkinButton, kBnClicked));
}

TEST_F(QvDialogTest, TemplateRowsBecomeControlsInDesignUnits) {
    SampleDialog dialog;
    const QvDialogBaseUnits units = QvGetDialogBaseUnits();
    ASSERT_GT(units.x, 0);
    ASSERT_GT(units.y, 0);
    // A dialog unit is a quarter of the base width and an eighth of the base
    // height; the row {75, 38, 130, 13} gives its place and its size each on
    // the nearest pixel, as a dialog template's rows are made into windows.
    const auto nearest = [](int dialogUnits, int base, int parts) {
        return static_cast<int>(std::lround(static_cast<double>(dialogUnits) * base / parts));
    };
    const QvDesignRect name = dialog.ControlRect(kIdName);
    EXPECT_EQ(name.left, nearest(75, units.x, 4));
    EXPECT_EQ(name.top, nearest(38, units.y, 8));
    EXPECT_EQ(name.right, nearest(75, units.x, 4) + nearest(130, units.x, 4));
    EXPECT_EQ(name.bottom, nearest(38, units.y, 8) + nearest(13, units.y, 8));
    EXPECT_EQ(dialog.ControlText(kIdName), "ann-laptop");
    dialog.SetControlText(kIdName, "Ünïcode ノート");
    EXPECT_EQ(dialog.ControlText(kIdName), "Ünïcode ノート");
    EXPECT_EQ(dialog.Control(4242), nullptr);
    EXPECT_TRUE(dialog.ControlRect(4242).IsEmpty());
    EXPECT_EQ(dialog.DefaultId(), IDOK);
    EXPECT_FALSE(dialog.Control(kIdBanner)->isVisibleTo(&dialog));
}

// A dialog opens with the focus on the first tab stop of its template (the
// control the user meets first with Tab), not on the smallest id: labels,
// hidden and disabled controls and controls without a tab stop are passed
// over, and a field's text is selected, so that what the user types at once
// lands in that field and replaces it. Where that first stop is a push
// button, the default push button takes the focus, as in a message box.
TEST_F(QvDialogTest, TheFirstFocusIsTheTemplatesFirstTabStopAndTypingLandsThere) {
    class KeyDialog : public QvDialog {
    public:
        explicit KeyDialog(std::vector<QvTemplateRow> rows) {
            QvTemplate t;
            t.width = 200;
            t.height = 120;
            t.rows = std::move(rows);
            CreateFromTemplate(t);
        }
    };
    constexpr int kFirstField = 1129, kSecondField = 1130, kHiddenField = 1127;
    const struct {
        const char* name;
        std::vector<QvTemplateRow> rows;
        int focused;
    } cases[] = {
        {"a field before OK, its id larger",
         {{1109, QvControlKind::kLabel, 7, 7, 180, 20, 0, "Your key:"},
          {kFirstField, QvControlKind::kEdit, 7, 30, 180, 14, kStylePassword, "old"},
          {kSecondField, QvControlKind::kEdit, 7, 50, 180, 14, kStylePassword, ""},
          {IDOK, QvControlKind::kPushButton, 80, 100, 50, 14, kStyleDefault, "Set key"}},
         kFirstField},
        {"hidden, disabled and no-tab-stop controls first",
         {{kHiddenField, QvControlKind::kEdit, 7, 10, 180, 14, kStyleHidden, ""},
          {1128, QvControlKind::kEdit, 7, 30, 180, 14, kStyleDisabled, ""},
          {1126, QvControlKind::kCheckBox, 7, 50, 180, 10, kStyleNoTabStop, "Show"},
          {kFirstField, QvControlKind::kEdit, 7, 70, 180, 14, 0, "old"},
          {IDOK, QvControlKind::kPushButton, 80, 100, 50, 14, kStyleDefault, "OK"}},
         kFirstField},
        {"buttons first: the default one, as a message box's",
         {{1200, QvControlKind::kPushButton, 7, 100, 50, 14, 0, "Help"},
          {IDCANCEL, QvControlKind::kPushButton, 80, 100, 50, 14, kStyleDefault, "Cancel"}},
         IDCANCEL},
        {"buttons first, none the default: the first of the template",
         {{1200, QvControlKind::kPushButton, 7, 100, 50, 14, 0, "Help"},
          {1201, QvControlKind::kPushButton, 80, 100, 50, 14, 0, "Close"}},
         1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDialog dialog(c.rows);
        dialog.Show();
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
        ASSERT_EQ(dialog.focusWidget(), dialog.Control(c.focused));
        if (auto* field = qobject_cast<QLineEdit*>(dialog.Control(c.focused))) {
            QTest::keyClicks(field, "typed-key");
            EXPECT_EQ(dialog.ControlText(c.focused), "typed-key");
        }
        dialog.Hide();
    }
}

TEST_F(QvDialogTest, TimerKeepsFiringInsideAModalDialog) {
    SampleDialog dialog;
    dialog.endAfterTicks = 3;
    EXPECT_EQ(dialog.DoModal(), 103);
    EXPECT_EQ(dialog.timerTicks, 3);
    EXPECT_FALSE(dialog.HasTimer(7));
}

TEST_F(QvDialogTest, EnterEndsOnTheDefaultButtonAndEscapeCancels) {
    struct Case {
        const char* name;
        int focus;  // control to focus first, 0 for the edit
        Qt::Key key;
        int result;
    };
    const Case cases[] = {
        {"Enter in the edit", kIdName, Qt::Key_Return, IDOK},
        {"keypad Enter", kIdName, Qt::Key_Enter, IDOK},
        {"Enter on Cancel", IDCANCEL, Qt::Key_Return, IDCANCEL},
        {"Escape", kIdName, Qt::Key_Escape, IDCANCEL},
    };
    for (const Case& c : cases) {
        SampleDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.Control(c.focus)->setFocus();
            QvPressKey(&dialog, c.key);
        });
        EXPECT_EQ(dialog.DoModal(), c.result) << c.name;
    }
}

TEST_F(QvDialogTest, CloseBoxSendsCancel) {
    SampleDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_FALSE(dialog.commands.empty());
    EXPECT_EQ(dialog.commands.back().first, IDCANCEL);
}

TEST_F(QvDialogTest, PostedUserMessagesRunOnTheWindowThread) {
    SampleDialog dialog;
    std::thread worker([&] {
        dialog.PostUser(1, 10, 20);
        dialog.PostUser(2, 30, -1);
    });
    worker.join();
    EXPECT_TRUE(dialog.users.empty());  // not before the loop runs
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog.users.size(), 2u);
    EXPECT_EQ(dialog.users[0], std::make_tuple(1, int64_t{10}, int64_t{20}));
    EXPECT_EQ(dialog.users[1], std::make_tuple(2, int64_t{30}, int64_t{-1}));
    EXPECT_EQ(dialog.userThread, std::this_thread::get_id());
}

TEST_F(QvDialogTest, PopupMenuReturnsTheChosenId) {
    SampleDialog dialog;
    dialog.Show();
    QvPopupMenu menu;
    menu.AppendItem(2001, "Open control panel");
    menu.AppendSeparator();
    menu.AppendItem(2002, "Backup now");
    menu.AppendItem(2003, "Pause", true, false);
    menu.AppendItem(2004, "Quit");
    // The real menu: Down twice skips the separator, Enter chooses.
    QTimer::singleShot(0, [] {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    EXPECT_EQ(menu.Track(&dialog, QPoint(20, 20)), 2002);
    // Dismissed with Escape: 0.
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape); });
    EXPECT_EQ(menu.Track(&dialog, QPoint(20, 20)), 0);

    // Answered by a script, which records the items asked about.
    QvAnswerScript script;
    QvInstallAnswerScript(&script);
    script.Answer("menu", "2004");
    EXPECT_EQ(menu.Track(&dialog, QPoint(20, 20)), 2004);
    EXPECT_EQ(menu.Track(&dialog, QPoint(20, 20)), 0);
    QvInstallAnswerScript(nullptr);
    ASSERT_EQ(script.Asked().size(), 2u);
    EXPECT_EQ(script.Asked()[0].text, "2001:Open control panel\n2002:Backup now\n2003:Pause\n2004:Quit\n");
    EXPECT_TRUE(script.Asked()[1].unanswered);
}

TEST_F(QvDialogTest, MessageBoxIsAnsweredFromTheScript) {
    QvAnswerScript script;
    QvInstallAnswerScript(&script);
    script.Answer("messagebox", std::to_string(IDYES));
    EXPECT_EQ(QvMessageBox::Show(nullptr, "Quorvane", "Stop the restore?", MB_YESNO | MB_ICONQUESTION), IDYES);
    // Unanswered: the answer of closing the box.
    EXPECT_EQ(QvMessageBox::Show(nullptr, "Quorvane", "Again?", MB_YESNO), IDNO);
    EXPECT_EQ(QvMessageBox::Show(nullptr, "Quorvane", "Done", MB_OK), IDOK);
    EXPECT_EQ(QvMessageBox::Show(nullptr, "Quorvane", "Retry?", MB_RETRYCANCEL), IDCANCEL);
    QvInstallAnswerScript(nullptr);
    ASSERT_EQ(script.Asked().size(), 4u);
    EXPECT_EQ(script.Asked()[0].caption, "Quorvane");
    EXPECT_EQ(script.Asked()[0].text, "Stop the restore?");
    EXPECT_FALSE(script.Asked()[0].unanswered);
    EXPECT_EQ(script.Unused(), 0u);
}

TEST_F(QvDialogTest, MessageFromAnotherProgramReachesTheWindowThread) {
    QvSandbox sandbox;
    SampleDialog dialog;
    QvWindowIdentity identity;
    ASSERT_TRUE(identity.Register(&dialog, "QvSampleClass", "Sample"));
    const qvhost::QvWindowHandle found = qvhost::FindWindow("QvSampleClass", "Sample");
    ASSERT_EQ(found, identity.Handle());
    int64_t result = -1;
    bool sent = false;
    std::thread sender([&] {
        sent = qvhost::SendMessageTimeout(found, qvhost::kWmUser + 1, 5, 6, nullptr, 5000, &result);
    });
    // The handler runs only when this (the window's) thread takes its messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dialog.users.empty() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    sender.join();
    ASSERT_FALSE(dialog.users.empty()) << "the message never reached the window";
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dialog.users[0], std::make_tuple(1, int64_t{5}, int64_t{6}));
    EXPECT_EQ(dialog.userThread, std::this_thread::get_id());
    identity.Unregister();
}

}  // namespace
