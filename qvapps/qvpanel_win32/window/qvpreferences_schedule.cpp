// The Schedule page: continuously, once per day between two hours, or only
// when the user clicks Backup Now.
#include <QComboBox>
#include <algorithm>

#include "log/qvlog.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpreferences.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Ids 1083 and 1084 are never filled or read here; they only appear and vanish together with the
// two hour lists, through kHourControls.
constexpr int kScheduleList = 1063, kStartList = 1082, kEndList = 1085;
constexpr int kHourControls[] = {1082, 1083, 1084, 1085};

}  // namespace

void PreferencesTab::InitSchedulePage() {
    SetPreferencesLabelTexts(this);
    const int language = QvSystem::GetUiLocaleIndex();
    if (language == 5 || language == 6 || language == 7 || language == 9) {
        if (QWidget* list = Control(kScheduleList)) list->setGeometry(200, 107, 320, list->height());
    }
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    auto* schedule = qobject_cast<QComboBox*>(Control(kScheduleList));
    auto* start = qobject_cast<QComboBox*>(Control(kStartList));
    auto* end = qobject_cast<QComboBox*>(Control(kEndList));
    for (const char* key :
         {"ScheduleTab_Continuously_Recommended", "ScheduleTab_OncePerDay", "ScheduleTab_OnlyWhenClickBackupNow"}) {
        schedule->addItem(QString::fromStdString(InterfaceText(key)));
    }
    // This entry takes position 0 of the end list, so hour h stands at position h + 1, while in
    // the start list the position is the hour itself.
    end->addItem(QString::fromStdString(InterfaceText("ScheduleTab_WhenDone")));
    for (int hour = 0; hour < 24; ++hour) {
        start->addItem(QString::fromStdString(prefrules::HourText(hour)));
        end->addItem(QString::fromStdString(prefrules::HourText(hour)));
    }
    schedule->setCurrentIndex(prefrules::SchedulePositionForCode(settings.backupScheduleCode));
    start->setCurrentIndex(std::clamp(settings.backupStartHour, 0, 23));
    // A stored end hour of 17 selects position 18, and -1 selects position 0, "when done". The
    // clamp keeps an out-of-range stored value on a real entry: 30 becomes 31 and then 24, the
    // entry for hour 23.
    end->setCurrentIndex(std::clamp(settings.backupEndHour + 1, 0, 24));
    const bool oncePerDay = prefrules::NormalisedScheduleCode(settings.backupScheduleCode) == 2;
    for (int id : kHourControls) ShowControl(id, oncePerDay);
}

void PreferencesTab::ScheduleCommand(int id, int /*code*/) {
    if (id == kScheduleList) {
        const int code = prefrules::ScheduleCodeForPosition(Selection(kScheduleList));
        // Both sides are normalised codes, so picking the entry that is already stored marks
        // nothing. The hour lists below mark the page on any selection, without comparing.
        if (code != prefrules::NormalisedScheduleCode(QvInfoManager::GetSettings().backupScheduleCode)) MarkChanged();
        for (int control : kHourControls) ShowControl(control, code == 2);
    } else if (id == kStartList || id == kEndList) {
        MarkChanged();
    }
}

// Compares each choice with the settings record and saves only what differs, one save per value. A
// failed save turns the result false, but the later values are still tried.
bool PreferencesTab::WriteSchedulePage() {
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    bool stored = true;
    const int code = prefrules::ScheduleCodeForPosition(Selection(kScheduleList));
    if (code != prefrules::NormalisedScheduleCode(settings.backupScheduleCode)) {
        CopyQvInfoXmlAside();
        settings.backupScheduleCode = code;
        if (!SaveDoBackupLineToDisk()) stored = false;
        // Code 3 alone would not stop a transfer that is already running, so that one is paused
        // here; the main window's numbers are refreshed only if the window exists.
        if (code == 3 && global_backupIsTransmitting.load()) {
            QvLog("Transitioned into SilentMode - pausing qvuplink");
            DoAction_PauseBackup();
            if (Panel().mainWindow != nullptr) ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
        }
    }
    // The hours count only for the once-per-day schedule. With another code the hidden lists are
    // not read, and the stored hours stay as they were.
    if (code == 2) {
        const int startHour = Selection(kStartList);
        if (startHour != settings.backupStartHour) {
            CopyQvInfoXmlAside();
            settings.backupStartHour = startHour;
            if (!SaveDoBackupLineToDisk()) stored = false;
        }
        // Undoes the shift made when the list was filled: position 0 gives -1 and position 18
        // gives hour 17.
        const int endHour = Selection(kEndList) - 1;
        if (endHour != settings.backupEndHour) {
            CopyQvInfoXmlAside();
            settings.backupEndHour = endHour;
            if (!SaveDoBackupLineToDisk()) stored = false;
        }
    }
    dialog_->Invalidate();
    return stored;
}
