// The eight pages' controls (resources 140 to 147) in dialog units, and
// their label lists: the control and the interface text key it shows.
#include <QTreeWidget>

#include "qvpanelpaint.h"
#include "qvpreferences.h"

namespace {

using K = QvControlKind;
// The size of every page in dialog units. Controls placed in LayoutOf have to stay within it: the
// group boxes, for instance, end at 6 + 316 = 322 across and at 218 down.
constexpr int kPageWidth = 328, kPageHeight = 222;

struct PageLayout {
    // These rows go through CreateFromTemplate. The lists, text boxes and slider below are kept
    // apart because AddOwnControls creates them with calls of their own.
    std::vector<QvTemplateRow> rows;
    // Own controls: lists (id, x, y, w, h, check boxes, header), a slider, text boxes.
    struct List {
        int id, x, y, w, h;
        // checkBoxes gives the rows check boxes and header shows the column header; the two are
        // independent, as the folder list on Exclusions has a header but no check boxes.
        bool checkBoxes, header;
    };
    std::vector<List> lists;
    struct Box {
        int id, x, y, w, h;
        bool readOnly;
    };
    std::vector<Box> boxes;
    // One flag is enough because Performance is the one page with a slider; its id and place are
    // fixed in AddOwnControls.
    bool slider = false;
};

PageLayout LayoutOf(int page) {
    // Ids are unique within a page but not across pages. 1084 is a label on Schedule and a combo
    // box on Exclusions, and 1117 is a button on Settings and a label on Exclusions, so code that
    // handles an id must also know the page.
    PageLayout l;
    switch (page) {
        case prefrules::kPageSettings:
            // 1168 and the link 1117 have no entry in PreferencesLabelList, so
            // SetPreferencesLabelTexts leaves them alone; the link's text is drawn in
            // PreferencesTab::DrawItem.
            l.rows = {{1069, K::kGroupBox, 6, 2, 316, 98},
                      {1027, K::kLabel, 14, 16, 124, 10},
                      {1029, K::kEdit, 142, 14, 170, 12},
                      {1035, K::kLabel, 14, 33, 124, 10},
                      {1168, K::kLabel, 142, 33, 60, 10},
                      {1170, K::kPushButton, 212, 31, 60, 14},
                      {1030, K::kLabel, 14, 51, 124, 10},
                      {1090, K::kComboBox, 142, 49, 80, 14},
                      {1187, K::kLabel, 14, 68, 124, 10},
                      {1188, K::kCheckBox, 142, 67, 12, 10},
                      {1171, K::kPushButton, 14, 81, 150, 14},
                      {1114, K::kGroupBox, 6, 104, 316, 114},
                      {1136, K::kLabel, 14, 116, 296, 10},
                      {1117, K::kOwnerDrawButton, 14, 200, 240, 14}};
            // The list ends at 128 + 70 = 198, just above the link at 200, so making it taller
            // means moving the link as well.
            l.lists = {{1120, 14, 128, 298, 70, true, true}};
            break;
        case prefrules::kPagePerformance:
            // The labels 1161 and 1166 have no fixed text; they show the estimate and the last
            // transfer speed, which InitPerformancePage writes. 1162 starts hidden because it lies
            // in the slider's strip and ShowThrottleState shows one or the other.
            l.rows = {{1159, K::kGroupBox, 6, 2, 316, 216},
                      {1160, K::kLabel, 14, 16, 150, 10},
                      {1161, K::kLabel, 170, 16, 140, 10},
                      {1165, K::kLabel, 14, 30, 150, 10},
                      {1166, K::kLabel, 170, 30, 140, 10},
                      {1001, K::kCheckBox, 14, 46, 296, 10},
                      {1163, K::kLabel, 14, 62, 90, 10},
                      {1162, K::kLabel, 110, 62, 190, 10, kStyleHidden},
                      {1088, K::kLabel, 104, 78, 80, 10},
                      {1089, K::kLabel, 220, 78, 80, 10, kStyleRightAlign},
                      {1175, K::kLabel, 14, 94, 150, 10},
                      {1177, K::kComboBox, 170, 92, 90, 14},
                      {1164, K::kCheckBox, 14, 112, 296, 10},
                      {1192, K::kLabel, 14, 128, 296, 10},
                      {1194, K::kPushButton, 236, 140, 78, 14},
                      {1195, K::kPushButton, 236, 158, 78, 14}};
            l.lists = {{1193, 14, 140, 216, 70, false, false}};
            l.slider = true;
            break;
        case prefrules::kPageSchedule:
            // Combo boxes are 14 high and labels 10, so each combo box starts two units higher to
            // share its label's centre line: 44 + 5 and 42 + 7 both give 49.
            l.rows = {{1123, K::kGroupBox, 6, 2, 316, 120},
                      {1124, K::kLabel, 14, 16, 296, 20},
                      {1066, K::kLabel, 14, 44, 110, 10},
                      {1063, K::kComboBox, 128, 42, 180, 14},
                      {1083, K::kLabel, 14, 64, 110, 10},
                      {1082, K::kComboBox, 128, 62, 80, 14},
                      {1084, K::kLabel, 14, 84, 110, 10},
                      {1085, K::kComboBox, 128, 82, 80, 14}};
            break;
        case prefrules::kPageExclusions:
            l.rows = {{1117, K::kLabel, 6, 4, 316, 10},
                      {1102, K::kLabel, 6, 18, 230, 10},
                      {1096, K::kPushButton, 240, 30, 82, 14},
                      {1118, K::kPushButton, 240, 48, 82, 14},
                      {1121, K::kPushButton, 240, 66, 82, 14},
                      {1104, K::kLabel, 6, 106, 230, 10},
                      {1122, K::kPushButton, 240, 118, 82, 14},
                      {1065, K::kLabel, 6, 180, 150, 10},
                      {1084, K::kComboBox, 160, 178, 80, 14}};
            l.lists = {{1103, 6, 30, 228, 72, false, true}};
            // The box for file types is the one text box that can be edited; those on the report
            // pages are read-only.
            l.boxes = {{1106, 6, 118, 228, 54, false}};
            break;
        case prefrules::kPageSecurity:
            // The label 1109 is 66 units high to hold a description of several lines, whose
            // escapes SetPreferencesLabelTexts expands.
            l.rows = {{1107, K::kGroupBox, 6, 2, 316, 64},
                      {1110, K::kLabel, 14, 14, 300, 48},
                      {1108, K::kGroupBox, 6, 72, 316, 104},
                      {1109, K::kLabel, 14, 84, 300, 66},
                      {1097, K::kPushButton, 14, 154, 190, 14}};
            break;
        case prefrules::kPageFilesScheduled:
            l.rows = {{1111, K::kLabel, 6, 4, 316, 20}};
            // InitInfoPage fills this box by its id each time the page is shown, so the number
            // must agree with kScheduledText.
            l.boxes = {{1113, 6, 26, 316, 192, true}};
            break;
        case prefrules::kPageReports:
            // The chart is an owner-drawn button: it gets no text here, and
            // PreferencesTab::DrawItem paints the whole of it through PaintFileTypeReport.
            l.rows = {{1071, K::kLabel, 6, 4, 316, 20}, {1115, K::kOwnerDrawButton, 6, 26, 316, 192}};
            break;
        case prefrules::kPageEventLog:
            l.rows = {{1112, K::kLabel, 6, 4, 316, 20}};
            l.boxes = {{1086, 6, 26, 316, 192, true}};
            break;
        // An unknown page number gives an empty layout, and so a page without controls.
        default:
            break;
    }
    return l;
}

}  // namespace

void PreferencesTab::AddOwnControls() {
    const PageLayout layout = LayoutOf(page_);
    QvTemplate t;
    t.width = kPageWidth;
    t.height = kPageHeight;
    t.rows = layout.rows;
    CreateFromTemplate(t);
    // The widest possible limits, set after the template has been applied, let the page take
    // whatever size its container gives it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    for (const PageLayout::List& list : layout.lists) {
        AddList(list.id, list.x, list.y, list.w, list.h, list.checkBoxes, list.header);
    }
    for (const PageLayout::Box& box : layout.boxes) AddTextBox(box.id, box.x, box.y, box.w, box.h, box.readOnly);
    // The slider covers x 110 to 300 and y 60 to 76, the same strip as the label 1162. The id must
    // agree with kSlider in the performance page's code.
    if (layout.slider) AddSlider(1034, 110, 60, 190, 16);
}

// The label lists (control, key) of every page.
const std::vector<std::pair<int, const char*>>& PreferencesLabelList(int page) {
    // The position in this array is the page number, so the entries must stay in the order of the
    // prefrules page constants; a page inserted in the middle shifts the texts of those after it.
    // The array is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const std::vector<std::pair<int, const char*>> lists[prefrules::kPageCount] = {
        {{1069, "SettingsTab_Settings"},
         {1027, "SettingsTab_OnlineNameForThisComputer"},
         {1035, "SettingsTab_PrimaryScratchDisk"},
         {1170, "SettingsTab_SetPrimaryScratchDiskButton"},
         {1030, "SettingsTab_WarnMeWhenNotBackedUpFor"},
         {1187, "SettingsTab_AllowNetworkTests"},
         {1171, "TrayMenuItem_Inherit"},
         {1114, "SettingsTab_HardDrivesSurround"},
         {1136, "SettingsTab_HardDrivesAvailableForBackup"}},
        {{1159, "Tab_PerformanceLabel"},
         {1160, "PerformanceTab_QuorvaneWillBackupPerDay"},
         {1165, "PerformanceTab_SpeedDialLabel_LastFileTransferSpeed"},
         {1001, "PerformanceTab_AutomaticallySetThrottle"},
         {1163, "PerformanceTab_ManualThrottleLabel"},
         {1162, "PerformanceTab_ManualThrottleStateOff"},
         {1088, "SettingsTab_FasterNetwork"},
         {1089, "SettingsTab_FasterBackups"},
         {1175, "PerformanceTab_NumberOfBackupThreadsLabel"},
         {1164, "PerformanceTab_BackupWhenOnBatteryPower"},
         {1192, "PerformanceTab_BlockedNetwork_Label"},
         {1194, "PerformanceTab_AddNetwork"},
         {1195, "PerformanceTab_RemoveNetwork"}},
        {{1123, "Tab_ScheduleTabLabel"},
         {1124, "ScheduleTab_UseSettingsToControlWhenBackupsOccur"},
         {1066, "ScheduleTab_BackupScheduleLabel"},
         {1083, "ScheduleTab_StartAtLabel"},
         {1084, "ScheduleTab_EndAtLabel"}},
        {{1117, "ExcludeTab_BacksUpEverythingExceptWhatIsSpecifiedHere"},
         {1102, "ExcludeTab_TheFollowingFoldersWillNotBeBackedUp"},
         {1096, "ExcludeTab_Button_AddFolder"},
         {1118, "ExcludeTab_Button_DeleteFolder"},
         {1121, "ExcludeTab_Button_RestoreDefaults"},
         {1104, "ExcludeTab_TheFollowingFileTypesWillNotBeBackedUp"},
         {1122, "ExcludeTab_Button_RestoreDefaults"},
         {1065, "ExcludeTab_DoNotBackupFilesLargerThan"}},
        {{1107, "SecurityTab_SurroundLabel"},
         {1110, "SecurityTab_QuorvaneSecurityDescription"},
         {1108, "SecurityTab_PrivateEncryptionKeySurround"},
         {1109, "SecurityTab_PrivateEncryptionKeyDescription"},
         {1097, "SecurityTab_Button_EnterYourPrivateEncryptionKey"}},
        {{1111, "FilesForBackupTab_TopLabel"}},
        {{1071, "ReportsTab_FileOverviewDescription"}},
        {{1112, "IssuesTab_EventLogDescription"}},
    };
    // The page number is used as the index directly, so callers must pass 0 to kPageCount - 1.
    return lists[page];
}

void SetPreferencesLabelTexts(PreferencesTab* tab) {
    for (const auto& [id, key] : PreferencesLabelList(tab->Page())) {
        std::string text = InterfaceText(key);
        // 1109 occurs on the Security page alone, so its id is enough to pick it out; the other
        // texts are set just as InterfaceText returns them.
        if (id == 1109) text = prefrules::ExpandLineBreakEscapes(text);
        tab->SetControlText(id, text);
    }
}
