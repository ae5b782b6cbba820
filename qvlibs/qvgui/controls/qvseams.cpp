/*
 * Runs the modal questions of the interface: pop-up menu, message box and the folder and file
 * pickers. Each entry point first looks for an installed answer script; with one, it records the
 * question and returns the scripted answer without opening a window. Without one it opens the Qt
 * dialog and maps the result to an id or a host path. The script pointer is shared by the whole
 * program, so whoever installs a script must put the previous one back.
 */
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include "controls/qvanswerscript.h"
#include "controls/qvfolderbrowser.h"
#include "controls/qvmessagebox.h"
#include "controls/qvpickers.h"
#include "controls/qvpopupmenu.h"
#include "host/qvdialog.h"

namespace {
// Null means that real dialogs open. The script is not owned here, so it must outlive the time it
// is installed.
QvAnswerScript* g_script = nullptr;
}

QvAnswerScript* QvCurrentAnswerScript() { return g_script; }

// Returns the script that was installed before, so that nested users can restore it; passing null
// brings back the real dialogs.
QvAnswerScript* QvInstallAnswerScript(QvAnswerScript* script) {
    QvAnswerScript* previous = g_script;
    g_script = script;
    return previous;
}

void QvAnswerScript::Answer(const std::string& kind, const std::string& answer) {
    answers_.emplace_back(kind, answer);
}

size_t QvAnswerScript::Unused() const { return answers_.size(); }

// Takes the oldest queued answer of the same kind. Kinds do not block one another: with "folder"
// and then "menu" queued, a menu question gets the second entry and the first stays for a later
// folder question.
std::string QvAnswerScript::Ask(const Question& question) {
    Question asked = question;
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->first == question.kind) {
            // Copied before the erase, which invalidates the iterator.
            const std::string answer = it->second;
            answers_.erase(it);
            asked_.push_back(asked);
            return answer;
        }
    }
    asked.unanswered = true;
    asked_.push_back(asked);
    // The defaults read as a dismissal: "0" is a dismissed menu, or makes Show pick its closing
    // id, and "" is a cancelled picker.
    return (question.kind == "menu" || question.kind == "messagebox") ? "0" : "";
}

// ---- pop-up menu ----

void QvPopupMenu::AppendItem(int id, const std::string& text, bool checked, bool enabled) {
    items_.push_back({id, text, checked, enabled});
}

void QvPopupMenu::AppendSeparator() { items_.push_back({0, "", false, false}); }

int QvPopupMenu::Track(QWidget* owner, QPoint designPoint) const {
    if (QvAnswerScript* script = QvCurrentAnswerScript()) {
        QvAnswerScript::Question question{"menu", "", "", false};
        for (const Item& item : items_) {
            // Lists the items one to a line as id and text, such as "12:Open", leaving out
            // separators and the checked and enabled states.
            if (item.id != 0 || !item.text.empty()) question.text += std::to_string(item.id) + ":" + item.text + "\n";
        }
        // An answer that is not a number becomes 0, which is the same as dismissing the menu.
        return std::atoi(script->Ask(question).c_str());
    }
    QMenu menu(owner);
    for (const Item& item : items_) {
        if (item.id == 0 && item.text.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text.c_str()));
        // The id travels in the action's data, since exec hands back the action and not an index.
        action->setData(item.id);
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    const QPoint global = owner != nullptr ? owner->mapToGlobal(designPoint) : designPoint;
    QAction* chosen = menu.exec(global);
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

// ---- message box ----

int QvMessageBox::Show(QWidget* parent, const std::string& caption, const std::string& text, uint32_t type) {
    // The low four bits choose the button set, the next four the icon and higher bits the default
    // button. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124: buttons 0x4, icon 0x20 and
    // default index 1, which is No.
    const uint32_t buttons = type & 0xF;
    if (QvAnswerScript* script = QvCurrentAnswerScript()) {
        const int answer = std::atoi(script->Ask({"messagebox", caption, text, false, type}).c_str());
        if (answer != 0) return answer;
        // A scripted 0 stands for closing the box without a button.
        return buttons == MB_OK ? IDOK : buttons == MB_YESNO ? IDNO : IDCANCEL;
    }
    struct Button {
        QMessageBox::StandardButton standard;
        int id;
    };
    // The order of this list is what the default-button flags count by; Qt itself places the
    // buttons as the platform's style asks.
    std::vector<Button> list;
    switch (buttons) {
        case MB_OKCANCEL: list = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_ABORTRETRYIGNORE:
            list = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            list = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: list = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL: list = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
        default: list = {{QMessageBox::Ok, IDOK}}; break;
    }
    const uint32_t icon = type & 0xF0;
    QMessageBox box(icon == MB_ICONERROR         ? QMessageBox::Critical
                    : icon == MB_ICONQUESTION    ? QMessageBox::Question
                    : icon == MB_ICONWARNING     ? QMessageBox::Warning
                    : icon == MB_ICONINFORMATION ? QMessageBox::Information
                                                 : QMessageBox::NoIcon,
                    QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()), QMessageBox::NoButton,
                    parent);
    QMessageBox::StandardButtons all;
    for (const Button& button : list) all |= button.standard;
    box.setStandardButtons(all);
    const size_t defaultIndex = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    // An index past the end, such as 2 with only Yes and No, sets no default and leaves the choice
    // to Qt.
    if (defaultIndex < list.size()) box.setDefaultButton(list[defaultIndex].standard);
    const int chosen = box.exec();
    for (const Button& button : list) {
        if (button.standard == chosen) return button.id;
    }
    return buttons == MB_OK ? IDOK : buttons == MB_YESNO ? IDNO : IDCANCEL;
}

// ---- pickers ----

std::string QvPickers::BrowseForFolder(QWidget* parent, const std::string& title, const std::string& startFolder) {
    if (QvAnswerScript* script = QvCurrentAnswerScript()) return script->Ask({"folder", title, startFolder, false});
    QvFolderBrowser browser(parent, title, startFolder);
    return browser.exec() == QDialog::Accepted ? browser.SelectedFolder() : std::string();
}

std::string QvPickers::OpenFileName(QWidget* parent, const std::string& title, const std::string& startFolder,
                                    const std::string& filter) {
    // The script sees the title and the start folder, but not the filter.
    if (QvAnswerScript* script = QvCurrentAnswerScript()) return script->Ask({"openfile", title, startFolder, false});
    return QFileDialog::getOpenFileName(parent, QString::fromUtf8(title.c_str()),
                                        QString::fromUtf8(startFolder.c_str()), QString::fromUtf8(filter.c_str()))
        .toStdString();
}

std::string QvPickers::SaveFileName(QWidget* parent, const std::string& title, const std::string& startPath,
                                    const std::string& filter) {
    if (QvAnswerScript* script = QvCurrentAnswerScript()) return script->Ask({"savefile", title, startPath, false});
    return QFileDialog::getSaveFileName(parent, QString::fromUtf8(title.c_str()),
                                        QString::fromUtf8(startPath.c_str()), QString::fromUtf8(filter.c_str()))
        .toStdString();
}
