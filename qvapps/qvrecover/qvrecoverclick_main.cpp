// qvrecoverclick: restores a backed-up folder to a new folder through the
// restore client's pages, as a user does, on a screen nobody looks at. The
// demo and the end-to-end test run it in their sandbox host root.
//
//   QV_RECOVER_PASSWORD=... qvrecoverclick restore EMAIL FOLDER NEW_FOLDER [SECONDS]
//                                              [--as-of=YYYYMMDDhhmmss]
//
// opens the restore client as its program does without arguments (its
// settings, texts and restore registry in the host root's data folder),
// signs in on the sign-in page with the e-mail and the password (taken
// from the environment and cleared there at once, so no command line and
// no child process carries it), lets the file-selection page pick the
// account's one computer, with --as-of sets the "Last backup as of" date and
// time (this computer's own time, as the pickers show it) and presses Go,
// opens the folders of FOLDER ("E:\Documents")
// in the file list with double clicks, chooses NEW_FOLDER (made when
// missing) as the destination through the Change button, ticks the folder,
// presses Restore and follows the restore's panel on the progress page. It
// prints a line per step and a "restoring:" line as the progress changes.
// Exit code 0 when the restore completed with every file within SECONDS
// (600 unless told), 1 otherwise (the reason on standard error), 2 for a
// wrong command line.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/base/api/apiresultcodes.h"
#include "app/qvrecoverapp_rules.h"
#include "config/configmanager.h"
#include "controls/qvanswerscript.h"
#include "files/qvfile.h"
#include "helpers/dialoghelpers.h"
#include "host/qvguiapp.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvpaths.h"
#include "qvprocessarguments.h"
#include "qvrecoverapp.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"
#include "selectfilespage.h"
#include "signinpages.h"
#include "texts/uilanguage.h"
#include "utils/stringutils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPasswordVariable[] = "QV_RECOVER_PASSWORD";
constexpr char kAsOfOption[] = "--as-of=";
// How long a click may go unanswered before the user tries again.
constexpr auto kRetryAfter = std::chrono::seconds(5);

// "E:\Documents\letters" -> {"E:", "Documents", "letters"}; empty parts
// (doubled or trailing backslashes) are dropped.
std::vector<std::string> FolderParts(const std::string& folder) {
    std::vector<std::string> parts;
    std::istringstream names(folder);
    for (std::string part; std::getline(names, part, '\\');) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

QTreeWidgetItem* RowNamed(QTreeWidget* list, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0).compare(wanted, Qt::CaseInsensitive) == 0)
            return list->topLevelItem(i);
    }
    return nullptr;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0).compare(wanted, Qt::CaseInsensitive) == 0)
            return parent->child(i);
    }
    return nullptr;
}

std::string RowNames(QTreeWidget* list) {
    std::string names;
    for (int i = 0; i < list->topLevelItemCount() && i < 20; ++i) {
        names += (names.empty() ? "" : ", ") + list->topLevelItem(i)->text(0).toStdString();
    }
    return names.empty() ? "nothing" : names;
}

// A double click on a row of a list: the mouse moves over the row and
// double-clicks, delivered to the window as the window system delivers it
// (so the application sees two presses at one place and makes the double
// click of them).
void DoubleClickRow(QTreeWidget* list, QTreeWidgetItem* row) {
    list->scrollToItem(row);
    const QRect rect = list->visualItemRect(row);
    const QPoint at(rect.left() + std::min(rect.width() / 2, 60), rect.center().y());
    QWidget* top = list->window();
    const QPoint onWindow = list->viewport()->mapTo(top, at);
    QTest::mouseMove(top->windowHandle(), onWindow);
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, onWindow);
}

// Every restore id the registry knows now.
std::set<std::string> KnownRestoreIds() {
    std::set<std::string> ids;
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr)
        return ids;
    for (restapipp::RestoreProcessorMap* map : {&maps->active, &maps->success, &maps->failure}) {
        std::lock_guard<std::recursive_mutex> lock(map->mutex);
        for (const auto& [key, restore] : map->restores) {
            if (restore)
                ids.insert(restore->GetRestoreId());
        }
    }
    return ids;
}

// The user's road through the wizard, one step a tick of the timer.
class RestoreByPages {
public:
    // asOf: "" for the latest backup, or the pickers' date and time as
    // QDateTime parses "yyyyMMddHHmmss".
    RestoreByPages(std::string email, std::string password, std::string folder,
                   std::string newFolder, int seconds, QDateTime asOf)
        : email_(std::move(email)),
          password_(std::move(password)),
          folder_(std::move(folder)),
          parts_(FolderParts(folder_)),
          newFolder_(std::move(newFolder)),
          asOf_(std::move(asOf)),
          deadline_(Clock::now() + std::chrono::seconds(seconds)) {}
    ~RestoreByPages() { std::fill(password_.begin(), password_.end(), '\0'); }

    bool FolderNamed() const {
        return parts_.size() >= 1 && parts_[0].size() == 2 && parts_[0][1] == ':';
    }
    QvAnswerScript& Answers() { return answers_; }
    bool Succeeded() const { return step_ == Step::kDone; }
    const std::string& Failure() const { return failure_; }

    // One look at the window and, when it is ready for it, the next action.
    // True once the run is over (the window is then being closed).
    bool Tick() {
        Watch();
        if (busy_)
            return false;
        busy_ = true;
        if (step_ != Step::kDone && step_ != Step::kFailed) {
            if (Clock::now() > deadline_) {
                Fail("no end within the time allowed, " + Waiting());
            } else {
                Act();
                CheckQuestions();
            }
        }
        const bool over = step_ == Step::kDone || step_ == Step::kFailed;
        if (over)
            Close();
        busy_ = false;
        return over;
    }

    // A window the pages open over the wizard that this road never opens
    // (the key prompt of a computer with a private key, a question) ends
    // the run with its texts, and is closed, so that nothing waits for an
    // answer nobody gives. It runs on its own timer as well: a window
    // opened by an action of a tick runs its own loop, in which the tick's
    // timer is not fired again.
    void Watch() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == Frame())
            return;
        std::string texts = modal->windowTitle().toStdString();
        for (const QLabel* label : modal->findChildren<QLabel*>()) {
            if (!label->text().trimmed().isEmpty())
                texts += " / " + label->text().trimmed().toStdString();
        }
        if (step_ != Step::kDone && step_ != Step::kFailed)
            Fail("the restore client asked: " + texts);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

private:
    enum class Step {
        kEmail,
        kPassword,
        kSignedIn,
        kComputer,
        kAsOf,
        kOpen,
        kDestination,
        kTick,
        kRestore,
        kProgress,
        kDone,
        kFailed
    };

    CMasterDlg* Frame() const {
        CqvrecoverApp* app = GetRecoverApp();
        return app != nullptr ? app->Frame() : nullptr;
    }
    SelectFilesToRestoreDlg* SelectPage() const {
        return dynamic_cast<SelectFilesToRestoreDlg*>(Frame()->PageById(kPageSelectFiles));
    }
    int ActivePageId() const {
        CNewWizPage* page = Frame()->ActivePage();
        return page != nullptr ? page->pageId : 0;
    }
    // Whether the button was there to be clicked.
    bool Click(QWidget* control) {
        auto* button = dynamic_cast<QAbstractButton*>(control);
        if (button == nullptr || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
    bool Click(QvDialog* window, int id) { return Click(window->Control(id)); }
    void Say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // The first reason stands: what a closed window made fail after it is
    // its consequence.
    void Fail(const std::string& why) {
        if (step_ == Step::kFailed)
            return;
        failure_ = why;
        step_ = Step::kFailed;
    }
    bool Due() const { return !acted_ || Clock::now() - lastAction_ >= kRetryAfter; }
    void Acted() {
        acted_ = true;
        lastAction_ = Clock::now();
    }
    void Next(Step step) {
        step_ = step;
        acted_ = false;
        stepStarted_ = Clock::now();
    }

    // A message box the pages showed is the user's news: never expected,
    // but for one the user answers by doing what this road does anyway.
    void CheckQuestions() {
        const std::vector<QvAnswerScript::Question>& asked = answers_.Asked();
        for (; seenQuestions_ < asked.size(); ++seenQuestions_) {
            const QvAnswerScript::Question& question = asked[seenQuestions_];
            if (question.kind == "folder")
                continue;
            if (AsksForThisSignIn(question.text)) {
                Say("the restore client asked for the sign-in of " + email_ +
                    ": a restore of the account waits for it");
                continue;
            }
            if (step_ != Step::kFailed)
                Fail("the restore client said: " + question.text);
        }
    }

    // The sign-in page's news, before the sign-in ended, that a restore a
    // run before this one left going waits for its account to sign in
    // again (its session is never kept): the account this road signs in.
    bool AsksForThisSignIn(const std::string& text) const {
        if (step_ != Step::kEmail && step_ != Step::kPassword && step_ != Step::kSignedIn)
            return false;
        std::string login = GetUiText("errorLoginAsAnotherUserToContinue");
        const size_t at = login.find("%s");
        if (at == std::string::npos)
            return false;
        login.replace(at, 2, email_);
        return text == GetUiText("errorRestoreNeedsAuthentication") + "\n" + login;
    }

    std::string Waiting() const {
        switch (step_) {
            case Step::kEmail:
                return "the sign-in page never showed";
            case Step::kPassword:
                return "the sign-in page never asked for the password";
            case Step::kSignedIn:
                return "the sign-in never ended";
            case Step::kComputer:
                return "the account's computer never showed";
            case Step::kAsOf:
                return "the \"Last backup as of\" time was never taken";
            case Step::kOpen:
            case Step::kTick: {
                SelectFilesToRestoreDlg* page = SelectPage();
                return "waiting for \"" + parts_[level_] + "\" in the file list, which shows " +
                       (page != nullptr ? RowNames(page->List()) : std::string("nothing"));
            }
            case Step::kDestination:
                return "the destination folder was never taken";
            case Step::kRestore:
                return "the progress page never showed";
            case Step::kProgress:
                return "the restore was still running";
            default:
                return "";
        }
    }

    void Act() {
        CMasterDlg* frame = Frame();
        if (frame == nullptr || !frame->isVisible())
            return;
        switch (step_) {
            case Step::kEmail:
                return TypeEmail(frame);
            case Step::kPassword:
                return TypePassword(frame);
            case Step::kSignedIn:
                return AwaitFiles();
            case Step::kComputer:
                return AwaitComputer();
            case Step::kAsOf:
                return ChooseAsOf();
            case Step::kOpen:
                return OpenFolders();
            case Step::kDestination:
                return ChooseDestination();
            case Step::kTick:
                return TickFolder();
            case Step::kRestore:
                return PressRestore(frame);
            case Step::kProgress:
                return FollowProgress();
            default:
                return;
        }
    }

    void TypeEmail(CMasterDlg* frame) {
        auto* signIn = dynamic_cast<SignInMainDlg*>(frame->ActivePage());
        if (signIn == nullptr)
            return;
        signIn->SetControlText(kIdSignInEmail, email_);
        Click(frame, kIdNext);
        Next(Step::kPassword);
    }

    void TypePassword(CMasterDlg* frame) {
        auto* signIn = dynamic_cast<SignInMainDlg*>(frame->ActivePage());
        auto* edit = signIn != nullptr
                         ? signIn->findChild<QLineEdit*>(QString::number(kIdSignInPassword))
                         : nullptr;
        if (GetSignInState().step != restapipp::kResultChallengeBasicPassword || edit == nullptr ||
            !edit->isVisible()) {
            if (GetSignInState().step != restapipp::kResultUnused &&
                GetSignInState().step != restapipp::kResultChallengeBasicPassword)
                Fail("the account does not sign in with a password here");
            return;
        }
        edit->setText(QString::fromStdString(password_));
        std::fill(password_.begin(), password_.end(), '\0');
        Click(frame, kIdNext);
        Next(Step::kSignedIn);
    }

    void AwaitFiles() {
        const int page = ActivePageId();
        if (page == kPageTwoFactor) {
            Fail("the account asks for a second factor");
        } else if (page == kPageSelectFiles) {
            Say("signed in as " + email_);
            Next(Step::kComputer);
        }
    }

    void AwaitComputer() {
        SelectFilesToRestoreDlg* page = SelectPage();
        QComboBox* computers = page->ComputerList();
        if (computers->count() > 2) {
            Fail("the account has " + std::to_string(computers->count() - 1) +
                 " computers; this tool restores from an account's only one");
        } else if (computers->count() == 2 && computers->currentIndex() == 1) {
            Say("the computer: " + computers->currentText().trimmed().toStdString());
            level_ = 0;
            Next(asOf_.isValid() ? Step::kAsOf : FirstFolderStep());
        }
    }

    Step FirstFolderStep() const { return parts_.size() == 1 ? Step::kDestination : Step::kOpen; }

    // The date and the time typed into the pickers, then Go: the tree is
    // loaded again as the backup stood then.
    void ChooseAsOf() {
        SelectFilesToRestoreDlg* page = SelectPage();
        QDateEdit* date = page->DatePicker();
        QTimeEdit* time = page->TimePicker();
        if (date == nullptr || time == nullptr)
            return Fail("the page has no \"Last backup as of\" pickers");
        date->setDate(asOf_.date());
        time->setTime(asOf_.time());
        if (!Click(page->PageControl(kIdSfGo)))
            return Fail("the page's Go button could not be pressed");
        Say("last backup as of " + asOf_.toString("yyyy-MM-dd HH:mm:ss").toStdString() +
            ": Go pressed");
        Next(FirstFolderStep());
    }

    // The tree item of the folder shown at the level's parent (the
    // computer at level 0).
    QTreeWidgetItem* ParentTreeItem(SelectFilesToRestoreDlg* page) const {
        if (level_ == 0)
            return page->Tree()->topLevelItem(0);
        const auto found = page->Presenter().treeItems.find(openedIds_[level_ - 1]);
        return found != page->Presenter().treeItems.end() ? found->second : nullptr;
    }

    // Opens parts_[0 .. n-2] one after the other. A folder opens with a
    // double click on its row; a row that never comes (the list's contents
    // did not arrive) is clicked in the folder tree instead, as a user
    // would, and a double click that did not open its folder is repeated.
    void OpenFolders() {
        SelectFilesToRestoreDlg* page = SelectPage();
        RemoteFileTreePresenter& presenter = page->Presenter();
        if (openedIds_.size() > level_ && presenter.folderShown &&
            presenter.shownFolder == openedIds_[level_]) {
            Say("opened " + parts_[level_] + openedBy_);
            ++level_;
            Next(level_ + 1 == parts_.size() ? Step::kDestination : Step::kOpen);
            return;
        }
        if (!Due())
            return;
        openedIds_.resize(level_);
        if (QTreeWidgetItem* row = RowNamed(page->List(), parts_[level_]);
            row != nullptr && RecordOf(row) != nullptr) {
            openedIds_.push_back(RecordOf(row)->id);
            openedBy_ = acted_ ? " (a second double click in the file list)"
                               : " (a double click in the file list)";
            DoubleClickRow(page->List(), row);
        } else if (acted_ || Clock::now() - stepStarted_ >= kRetryAfter) {
            QTreeWidgetItem* parent = ParentTreeItem(page);
            QTreeWidgetItem* item = ChildNamed(parent, parts_[level_]);
            if (item != nullptr && RecordOf(item) != nullptr) {
                openedIds_.push_back(RecordOf(item)->id);
                openedBy_ = " (clicked in the folder tree: the file list did not show it)";
                page->Tree()->setCurrentItem(item);
            } else if (parent != nullptr) {
                // The parent's contents never came: it is clicked again.
                page->Tree()->setCurrentItem(nullptr);
                page->Tree()->setCurrentItem(parent);
            }
        } else {
            return;
        }
        Acted();
    }

    void ChooseDestination() {
        SelectFilesToRestoreDlg* page = SelectPage();
        // A restore left from an earlier start that restores into the same
        // folder is taken up at this start; the page refuses the folder
        // while it runs, so the user waits for it to end.
        if (IsDestinationInUse(restapipp::StringUtils::Utf8ToWide(newFolder_))) {
            if (!waitedForEarlier_) {
                waitedForEarlier_ = true;
                Say("waiting for the restore that restores into " + newFolder_ + " to end");
            }
            return;
        }
        auto* destination = static_cast<QComboBox*>(page->PageControl(kIdSfDestination));
        const int index = destination->findData(restapipp::kDestinationFolder);
        if (index < 0)
            return Fail("the page offers no new folder as a destination");
        if (destination->currentIndex() != index) {
            destination->setCurrentIndex(index);
            emit destination->activated(index);
        }
        // The picker's New Folder button makes it; the user then chooses it.
        std::string hostFolder;
        if (!qvhost::WindowsPathToHost(newFolder_, &hostFolder) ||
            !QvFile::MakeSureDirectoryExists_DefaultSecurity(newFolder_.c_str()))
            return Fail("cannot make the folder " + newFolder_);
        answers_.Answer("folder", hostFolder);
        if (!Click(page->PageControl(kIdSfChange)))
            return Fail("the page offers no Change button");
        const std::string taken =
            restapipp::ConfigManager::GetInstance().restore.GetDestinationFolder();
        if (taken != newFolder_)
            return Fail("the page took \"" + taken + "\" as the destination, not " + newFolder_);
        Say("the destination: " + newFolder_);
        Next(Step::kTick);
    }

    // Ticks the folder's row once the folder tree knows it (a tick of a
    // folder the tree does not hold yet is taken back by the page).
    void TickFolder() {
        SelectFilesToRestoreDlg* page = SelectPage();
        RemoteFileTreePresenter& presenter = page->Presenter();
        QTreeWidgetItem* row = RowNamed(page->List(), parts_.back());
        if (presenter.selectedFiles > 0 && Frame()->Control(kIdRestore)->isEnabled() &&
            row != nullptr && row->checkState(0) == Qt::Checked) {
            Say("ticked " + folder_ + ": " + presenter.selectedFilesText + ", " +
                presenter.selectedBytesText);
            Next(Step::kRestore);
            return;
        }
        if (row == nullptr && parts_.size() >= 2 && Due() &&
            Clock::now() - stepStarted_ >= kRetryAfter) {
            // The opened folder's contents did not come: open it again.
            --level_;
            openedIds_.resize(level_);
            Next(Step::kOpen);
            return;
        }
        if (row == nullptr || RecordOf(row) == nullptr ||
            presenter.treeItems.count(RecordOf(row)->id) == 0 || !Due())
            return;
        if (row->checkState(0) == Qt::Checked)
            row->setCheckState(0, Qt::Unchecked);
        row->setCheckState(0, Qt::Checked);
        Acted();
    }

    void PressRestore(CMasterDlg* frame) {
        if (!acted_) {
            restoresBefore_ = KnownRestoreIds();
            Click(frame, kIdRestore);
            Acted();
        }
        if (ActivePageId() == kPageProgress) {
            restoreStarted_ = Clock::now();
            Say("pressed Restore");
            Next(Step::kProgress);
        }
    }

    void FollowProgress() {
        // The restore is looked up by its id under its map's lock at every
        // tick: the registry may move it to another map, or let it go, at
        // any time between two ticks.
        if (followedId_.empty()) {
            for (const std::string& id : KnownRestoreIds()) {
                if (restoresBefore_.count(id) == 0)
                    followedId_ = id;
            }
            if (followedId_.empty())
                return;
        }
        restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
        if (maps == nullptr)
            return;
        bool found = false;
        int32_t state = 0;
        std::string failure;
        std::string downloaded;
        std::string selected;
        double skipped = 0;
        for (restapipp::RestoreProcessorMap* map :
             {&maps->active, &maps->success, &maps->failure}) {
            std::lock_guard<std::recursive_mutex> lock(map->mutex);
            restapipp::RestoreProcessor* restore = map->FindByRestoreId(followedId_);
            if (restore == nullptr)
                continue;
            found = true;
            restapipp::RestoreProcessorProgressInfo& info = restore->progressInfo;
            state = restore->restoreState.load();
            if (state == restapipp::kRestoreStateCompletedFailed) {
                restapipp::RestoreProcessorAction* last = restore->GetLastCompletedAction();
                failure =
                    last != nullptr ? last->Error().ToString() : std::string("no reason given");
            }
            downloaded = info.GetProgressText(restapipp::kCounterDownloaded, ", ");
            selected = info.GetProgressText(restapipp::kCounterSelected, ", ");
            skipped = info.GetValue(restapipp::kValueFiles, restapipp::kCounterSkipped) +
                      info.GetValue(restapipp::kValueFiles, restapipp::kCounterUnavailable);
            break;
        }
        if (!found)
            return;
        if (state == restapipp::kRestoreStateCompletedFailed)
            return Fail("the restore failed: " + failure);
        if (state != restapipp::kRestoreStateCompletedSuccess) {
            const std::string line = "restoring: " + downloaded + " of " + selected;
            if (line != lastProgress_) {
                lastProgress_ = line;
                Say(line);
            }
            return;
        }
        if (skipped > 0) {
            return Fail("the restore completed without " +
                        std::to_string(static_cast<int64_t>(skipped)) +
                        " of its files (skipped or unavailable)");
        }
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restoreStarted_)
                .count();
        Say("restored " + downloaded + " in " + std::to_string(millis / 1000) + "." +
            std::to_string(millis % 1000 / 100) + " s (restore " + followedId_ + ")");
        Next(Step::kDone);
    }

    // The user closes the window; a restore still running is paused.
    void Close() {
        CMasterDlg* frame = Frame();
        if (frame == nullptr) {
            QApplication::quit();
            return;
        }
        frame->activeRestoresPrompt = [] { return IDOK; };
        frame->close();
        if (frame->isVisible())
            frame->EndDialog(IDCANCEL);
    }

    std::string email_;
    std::string password_;
    std::string folder_;
    std::vector<std::string> parts_;
    std::string newFolder_;
    QDateTime asOf_;
    Clock::time_point deadline_;
    Step step_ = Step::kEmail;
    std::string failure_;
    QvAnswerScript answers_;
    size_t seenQuestions_ = 0;
    bool busy_ = false;
    bool acted_ = false;
    Clock::time_point lastAction_;
    Clock::time_point stepStarted_ = Clock::now();
    size_t level_ = 0;
    std::vector<uint64_t> openedIds_;
    std::string openedBy_;
    std::set<std::string> restoresBefore_;
    bool waitedForEarlier_ = false;
    std::string followedId_;  // the restore the click started
    Clock::time_point restoreStarted_;
    std::string lastProgress_;
};

}  // namespace

// Fontconfig keeps its configuration for the process's life and some of it
// is unreachable at exit; the leak checker of sanitizer builds is told so,
// as for the window tests.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    // The password leaves the environment first, whatever else happens.
    const char* variable = std::getenv(kPasswordVariable);
    std::string password = variable != nullptr ? variable : "";
    unsetenv(kPasswordVariable);
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments))
        return 2;
    QDateTime asOf;
    if (arguments.size() >= 6 && arguments.back().rfind(kAsOfOption, 0) == 0) {
        const std::string text = arguments.back().substr(std::strlen(kAsOfOption));
        asOf = QDateTime::fromString(QString::fromStdString(text), "yyyyMMddHHmmss");
        arguments.pop_back();
        if (text.size() != 14 || !asOf.isValid()) {
            std::fputs("qvrecoverclick: --as-of takes a date and time as YYYYMMDDhhmmss\n", stderr);
            return 2;
        }
    }
    const int seconds = arguments.size() == 6 ? std::atoi(arguments[5].c_str()) : 600;
    if ((arguments.size() != 5 && arguments.size() != 6) || arguments[1] != "restore") {
        std::fputs(
            "usage: QV_RECOVER_PASSWORD=... qvrecoverclick restore EMAIL FOLDER NEW_FOLDER "
            "[SECONDS] [--as-of=YYYYMMDDhhmmss]\n",
            stderr);
        return 2;
    }
    if (seconds <= 0) {
        std::fputs("qvrecoverclick: SECONDS must be a positive number\n", stderr);
        return 2;
    }
    if (password.empty()) {
        std::fprintf(stderr, "qvrecoverclick: the password is read from %s, which is not set\n",
                     kPasswordVariable);
        return 2;
    }
    RestoreByPages road(arguments[2], password, arguments[3], arguments[4], seconds, asOf);
    std::fill(password.begin(), password.end(), '\0');
    if (!road.FolderNamed()) {
        std::fputs("qvrecoverclick: FOLDER is a backed-up folder with its drive (E:\\Documents)\n",
                   stderr);
        return 2;
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication* application = QvCreateApplication(argc, argv);
    // The folder picker is answered with the new folder; any message box
    // is recorded, and ends the run with its text.
    QvInstallAnswerScript(&road.Answers());
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (road.Tick())
            timer.stop();
    });
    timer.start(100);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { road.Watch(); });
    watch.start(250);
    RecoverWinMain("qvrecover.exe");
    QvInstallAnswerScript(nullptr);
    delete application;
    if (!road.Succeeded()) {
        std::fprintf(stderr, "qvrecoverclick: %s\n",
                     road.Failure().empty() ? "the restore client ended before the restore did"
                                            : road.Failure().c_str());
        return 1;
    }
    return 0;
}
