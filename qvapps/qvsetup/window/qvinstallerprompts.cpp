/*
 * Shows the installer's error boxes and puts its confirmations to the user, with texts looked up
 * by key. The functions that show a box create the application first, because a box may be the
 * first window of the process. For the uninstall question, Installer_UninstallBoxTexts gathers the
 * texts from the control panel's files or the built-in English, and Installer_ConfirmUninstall
 * hands them to an answer script if one is active, otherwise to UninstallBox. In the confirmations
 * any answer except IDCANCEL counts as consent.
 */
#include "qvinstallerprompts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <cstdio>
#include <cstdlib>

#include "controls/qvanswerscript.h"
#include "controls/qvmessagebox.h"
#include "dialog/qvinstalldialog_rules.h"
#include "files/qvfile.h"
#include "host/qvdialog.h"
#include "host/qvguiapp.h"
#include "log/qvlog.h"
#include "qvinstallerhyperlink.h"
#include "settings/qvinfomanager.h"
#include "state/qvinterfacetexts.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

// The window that the boxes belong to, or null for none. Only the pointer is kept, so whoever sets
// it must replace it before that window is destroyed.
QWidget* g_owner = nullptr;

// Every box may be the first window of its road (the uninstall
// confirmation is the only window of "-douninstall"): the application is
// made first.
void MakeApplication() {
    QvEnsureApplication("qvsetup");
}

// Plain boxes are top-most and come to the front.
constexpr uint32_t kTopMost = 0x40000;

std::string Text(const char* key) {
    QvString text;
    Installer_GetUtf8InterfaceText(Installer_GetInstallFilesFolder(), key, &text);
    return text.GetCStr();
}

std::string PanelText(const char* key) {
    QvString text;
    GetUtf8InterfaceText(key, &text);
    return text.GetCStr();
}

// A caption that comes back as an "ERR_" text is replaced by a plain "Error", so the title bar
// does not show a lookup code.
std::string Caption(const char* key) {
    std::string caption = Text(key);
    return caption.rfind("ERR_", 0) == 0 ? std::string("Error") : caption;
}

bool Confirm(const char* messageKey) {
    MakeApplication();
    return QvMessageBox::Show(g_owner, Text("dialog_title_bar"), Text(messageKey),
                              MB_OKCANCEL | MB_ICONWARNING | kTopMost) != IDCANCEL;
}

// The line breaks are spelled out as backslash letters, not real control characters.
// Installer_UninstallBoxTexts turns them into real breaks for this text and the translated one
// alike.
constexpr char kBuiltInWarning[] =
    "STOP!\\r\\n\\r\\nUninstalling removes your backup state from this computer.  If you "
    "re-install Quorvane on this computer at a later time, you will need to restart your "
    "backup and upload all of your files again.\\r\\n\\r\\nNOTE: uninstalling will NOT cancel "
    "your billing.  Visit the website to cancel your billing or transfer your existing license "
    "to a new backup.\\r\\n\\r\\nMore info at "
    "http://www.quorvane.com/help-transfer-backup-win.html\\r\\n\\r\\nAre you sure you want "
    "to do this?";

// A field of the message-box kit holds 259 characters: a longer text is cut
// at a character boundary.
std::string KitField(std::string text) {
    // The length is counted in UTF-16 units, not in UTF-8 bytes: 259 letters of two bytes each
    // pass uncut although they take 518 bytes.
    const QString wide = QString::fromStdString(text);
    return wide.size() <= 259 ? text : wide.left(259).toStdString();
}

// The message-box kit's box: the warning icon, the message, the link under
// it, the two captioned buttons; narrow.
class UninstallBox : public QvDialog {
public:
    // Lays the box out from top to bottom with y as the next free line, so a longer message or a
    // missing link moves the buttons and the box's height.
    explicit UninstallBox(const UninstallBoxTexts& texts) {
        setWindowTitle(QString::fromStdString(texts.caption));
        // What the box warns of is lost backup state: it says so with the
        // warning icon, as the installer's other confirmations do.
        auto* icon = new QLabel(this);
        icon->setObjectName("warning_icon");
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        icon->setGeometry(16, 16, 32, 32);
        // The text wraps within its column, as high as its lines need, so
        // that no line runs past the box's edge.
        constexpr int kTextLeft = 60, kTextWidth = 344, kWidth = kTextLeft + kTextWidth + 16;
        auto* message = new QLabel(QString::fromStdString(texts.message), this);
        message->setWordWrap(true);
        message->setGeometry(kTextLeft, 16, kTextWidth, message->heightForWidth(kTextWidth));
        // bottom() is the last row inside the label: a message 96 high that starts at 16 ends at
        // 111, and y becomes 119.
        int y = message->geometry().bottom() + 8;
        if (!texts.link.empty()) {
            const std::wstring link = QString::fromStdString(texts.link).toStdWString();
            CreateHyperlinkControl(kTextLeft, y, kTextLeft + kTextWidth, y + 20, link.c_str(),
                                   this);
            // The link's height of 20 and a gap of 8.
            y += 28;
        }
        auto* ok = new QPushButton(QString::fromStdString(texts.okCaption), this);
        auto* cancel = new QPushButton(QString::fromStdString(texts.cancelCaption), this);
        // kWidth is 60 + 344 + 16 = 420, so the buttons run from 100 to 200 and from 220 to 320,
        // with the box's middle in the gap between them.
        ok->setGeometry(kWidth / 2 - 110, y, 100, 26);
        cancel->setGeometry(kWidth / 2 + 10, y, 100, 26);
        cancel->setDefault(true);
        cancel_ = cancel;
        connect(ok, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
        connect(cancel, &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
        // The buttons' height of 26 and a margin of 16 below them.
        SetDesignSize(kWidth, y + 42);
    }

    // The box opens with the keyboard on Cancel, whatever Tab reaches
    // before it (the link): Enter at once keeps the suite.
    bool OnInitDialog() override {
        cancel_->setFocus();
        return false;
    }

private:
    QPushButton* cancel_ = nullptr;
};

}  // namespace

void Installer_SetPromptOwner(QWidget* owner) {
    g_owner = owner;
}

void Installer_ShowErrorBox(const char* titleKey, const char* messageKey) {
    MakeApplication();
    QvMessageBox::Show(g_owner, Caption(titleKey), Text(messageKey),
                       MB_OK | MB_ICONERROR | kTopMost);
}

void Installer_ShowErrorMessage(const char* titleKey, const std::string& message) {
    MakeApplication();
    QvMessageBox::Show(g_owner, Caption(titleKey), message, MB_OK | MB_ICONERROR | kTopMost);
}

void Installer_ShowProgramBox(const std::string& text) {
    const bool screen = std::getenv("DISPLAY") != nullptr ||
                        std::getenv("WAYLAND_DISPLAY") != nullptr ||
                        std::getenv("QT_QPA_PLATFORM") != nullptr;
    // All three must be lacking before the text goes to standard output. Creating a Qt application
    // without a display would end the process, whereas an existing application or an answer script
    // can still take the box.
    if (!screen && QCoreApplication::instance() == nullptr && QvCurrentAnswerScript() == nullptr) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    MakeApplication();
    // The box gets plain line feeds; standard output above receives the text unchanged.
    QvMessageBox::Show(nullptr, "qvsetup", installdialog::ReplaceAll(text, "\r\n", "\n"),
                       MB_OK | kTopMost);
}

void Installer_ShowBadClusterAuthorityUrlBox(const char* detail) {
    MakeApplication();
    std::string message = Text("bad_cluster_authority_url");
    if (detail != nullptr && detail[0] != '\0') {
        message = installdialog::ReplaceAll(message, "%OPTIONAL_ARG%", detail);
    }
    QvMessageBox::Show(g_owner, Caption("Error"), message, MB_OK | MB_ICONERROR | kTopMost);
}

bool Installer_ConfirmRemovePreviousHostState(int dataCentreCode) {
    return Confirm(dataCentreCode == 7 ? "click_ok_to_remove_previous_safety_frozen_host"
                                       : "click_ok_to_remove_previous_transferred_backup_state");
}

bool Installer_ConfirmRemovePreviousAccountAssociation() {
    return Confirm("click_ok_to_remove_previous_account_association");
}

UninstallBoxTexts Installer_UninstallBoxTexts() {
    UninstallBoxTexts texts;
    QvString installFolder;
    QvString dataFolder;
    QvFile::GetInstallDir(&installFolder);
    QvFile::GetQvDataDir(&dataFolder);
    const std::string panelTexts = std::string(installFolder.GetCStr()) + "qvpanel_interface.xml";
    const std::string settings = std::string(dataFolder.GetCStr()) + "qvinfo.xml";
    // Both files are needed, one for the texts and one for the language. If either is absent, the
    // whole box falls back to the built-in English, so the two sources never mix.
    if (QvFile::FileExists(panelTexts.c_str()) && QvFile::FileExists(settings.c_str())) {
        // Display only: the installer's language.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        const QvString& locale = QvInfoManager::GetUiLocaleFromQvInfo();
        // The language has to be set before the first PanelText call below. An empty or "default"
        // setting leaves the current one in place.
        if (!locale.IsEmpty() && strcmp(locale.GetCStr(), "default") != 0) {
            QvSystem::SetUiLocale(locale.GetCStr());
        }
        texts.caption = PanelText("remove_quorvane");
        if (strcmp(QvSystem::GetUiLocale(false), "en_US") == 0)
            texts.caption += " Quorvane";
        texts.okCaption = PanelText("ok_button_text");
        texts.cancelCaption = PanelText("cancel_button_text");
        texts.message =
            installdialog::ReplaceAll(PanelText("Uninstall_PopupWarning"), "%PLATFORM%", "win");
    } else {
        texts.caption = "Uninstall Quorvane";
        texts.okCaption = "OK";
        texts.cancelCaption = "Cancel";
        texts.message = kBuiltInWarning;
    }
    // Done after both branches, since both texts may spell out their breaks, and before
    // LinkInMessage, which thus searches a text with real line ends. The message itself is not cut
    // to the field length.
    texts.message = installdialog::ReplaceAll(texts.message, "\\r\\n", "\r\n");
    texts.okCaption = KitField(texts.okCaption);
    texts.cancelCaption = KitField(texts.cancelCaption);
    texts.link = KitField(installdialog::LinkInMessage(texts.message));
    return texts;
}

bool Installer_ConfirmUninstall() {
    const UninstallBoxTexts texts = Installer_UninstallBoxTexts();
    QvLog("Doing the actual STOP popup MessageBox");
    // A script answers in place of the user, so neither the application nor the box is created.
    // Its answer is the number of a button written as text.
    if (QvAnswerScript* script = QvCurrentAnswerScript()) {
        const std::string answer = script->Ask(
            {"messagebox", texts.caption, texts.message, false, MB_OKCANCEL | MB_ICONWARNING});
        return std::atoi(answer.c_str()) != IDCANCEL;
    }
    MakeApplication();
    UninstallBox box(texts);
    return box.DoModal() != IDCANCEL;
}
