// The transfer wizard against the real programs in a sandbox: the local data
// centre keeps the backup state of another computer of the account (host
// A), the background service starts the upload engine's inheritance jobs on
// their flags, and the wizard signs in, lists host A, runs the transfer and
// shows its progress until this computer is host A.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "controls/qvanswerscript.h"
#include "donelines/qvdonelines.h"
#include "qvpanel_engine_test_support.h"
#include "qvpanel_service_test_support.h"
#include "qvpanel_window_test_support.h"
#include "qvtransferwizard.h"
#include "upload/qvzip.h"

namespace {

namespace fs = std::filesystem;

constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "moving day";
constexpr char kVolume[] = "v000405071992b590220261f0b1d";

// A host GUID whose even positions carry the given GMT milliseconds.
std::string HguidMadeAt(int64_t gmtMillis) {
    // Takes the low 48 bits byte by byte, lowest byte first, and writes each as high digit, 'a',
    // low digit, 'b', so the digits land on positions 0, 2, 4 and so on of 24 characters. For
    // 0x1234 the first byte is 0x34 and the text begins "3a4b1a2b", followed by four times "0a0b".
    static const char kHex[] = "0123456789abcdef";
    std::string hguid;
    for (int i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>((static_cast<uint64_t>(gmtMillis) >> (8 * i)) & 0xff);
        hguid += kHex[byte >> 4];
        hguid += 'a';
        hguid += kHex[byte & 0xf];
        hguid += 'b';
    }
    return hguid;
}

// Both computers get this same settings text and differ only in the host name, so the one
// backed-up volume has the same GUID on the old computer and on this one.
std::string Settings(const std::string& hostname) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n<hard_drives_to_backup>\n"
                       "    <qvvolume qvVolumeGuid=\"") + kVolume +
           "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n<settings online_hostname=\"" + hostname +
           "\" />\n<do_backup>\n</do_backup>\n</qvinfo>\n";
}

// The fixture gives one account two hosts, the old one with stored backup state and this one with
// local settings, before a test starts the service and the panel window.
class QvTransferWizardRealTest : public QvPanelRealEngineTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    void SetUp() override {
        QvPanelRealEngineTest::SetUp();
        InstallProgram("qvscanner.exe", QV_SCANNER_PATH);
        InstallProgram("x64\\qvupl64_thread00.exe", QV_UPLINK_PATH);
        InstallPanelFiles(sandbox_);
        const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
        // 400 days before the sandbox clock. The product is 34,560,000,000 ms, which does not fit
        // 32 bits, hence the LL. The GUID has to exist before the account and the stored files are
        // made, since both use it.
        hostA_ = HguidMadeAt(now - 86400000LL * 400);
        // The account also holds this computer's own GUID, so the test can tell that the wizard
        // leaves it out of the list.
        Control("POST", "localdc/accounts",
                std::string("{\"email\": \"") + kEmail + "\", \"password\": \"" + kPassword +
                    "\", \"hosts\": [{\"hguid\": \"" + hostA_ + "\", \"nickname\": \"annes old laptop\"}, {\"hguid\": \"" +
                    kHguid + "\", \"nickname\": \"newdesk\"}]}");
        SeedHostA();
        WriteData("qvinfo.xml", Settings("newdesk"));
        // Ties the volume to this computer's present GUID, so the transfer starts from a machine
        // that already has an identity of its own.
        WriteData("qvvol_system_volume\\qvvol_id.xml",
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume vguid=\"") + kVolume +
                      "\" associated_hguid=\"" + kHguid + "\" />\n</contents>\n");
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists((std::string(kData) + "qvbackup\\qvdatacenter").c_str()));
        // Values kept for the whole process would otherwise carry over from an earlier test into
        // this sandbox.
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvPanelWindowTest::ForgetPanelWindowState();
    }
    void TearDown() override {
        // The window goes first, while the service and the sandbox under it still exist; the base
        // class takes the sandbox down last.
        window_.reset();
        QvPanelWindowTest::ForgetPanelWindowState();
        service_.Stop();
        QvPanelRealEngineTest::TearDown();
    }

    // What the data centre keeps of host A: one done file and its extras.
    void SeedHostA() {
        const fs::path host = fs::path(dataCentre_.Storage()) / "ca" / hostA_;
        fs::create_directories(host / "qvdone");
        fs::create_directories(host / "extras");
        std::string done;
        for (int i = 1; i <= 3; ++i) {
            // Sixteen hex digits and the terminating zero.
            char id[17];
            snprintf(id, sizeof(id), "%016x", i);
            QvString h(hostA_.c_str()), e("20240229123456"), s("20240229123456");
            QvString sha("0123456789abcdef0123456789abcdef01234567"), seq("00000"), cvt("c100_v0001234_t0007");
            QvString created("0000018de5f00000"), modified("0000018de5f0ffff");
            QvString name(("C:\\Users\\ann\\file " + std::to_string(i) + ".txt").c_str());
            QvString line;
            CreateVer5_plusLineForQvDoneFile(&h, &e, &s, "---", id, id, &sha, "0", &seq, &cvt, "07", &created,
                                             &modified, "-", 1234, &name, &line);
            done += line.GetCStr();
        }
        // Binary mode, so the line ends stay exactly as the line builder made them.
        std::ofstream(host / "qvdone" / "qv_done_20240101_0.dat", std::ios::binary) << done;
        // The zip code works on sandbox paths, so the archive is first built on the sandbox's C:
        // drive and then copied by its real path into the data centre's storage.
        const QvString zip("C:\\extras.zip");
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {"qvinfo.xml", Settings("annes old laptop")},
                 {"qvexcluderules_editable.xml", "<qvexclusions>\n</qvexclusions>\n"},
                 {"qvdc_synchostinfo.xml", "<contents><hostinfo result=\"true\" /></contents>\n"}}) {
            const QvString entry(name.c_str());
            ASSERT_TRUE(QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<int32_t>(text.size()), &entry, 0, false));
        }
        const std::string extras = sandbox_.HostPath("C:\\extras.zip");
        fs::copy_file(extras, host / "extras" / "qvbackup_state_extras.zip");
        // Removed so that the old computer's extras exist only in the data centre and the transfer
        // has to fetch them from there.
        fs::remove(extras);
    }

    std::unique_ptr<MainPanelDialog> window_;
    QvRunningService service_{sandbox_};
    std::string hostA_;
};

TEST_F(QvTransferWizardRealTest, TheWizardSignsInListsTheOldComputerAndTakesItsBackupOver) {
    std::string error;
    // The service has to run before the transfer begins, because it is what starts the upload
    // engine's jobs that the wizard waits for.
    ASSERT_TRUE(service_.Start(&error)) << error;
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    // The texts are loaded before any window is made; the checks below compare shown labels such
    // as "Close".
    ReloadLocalizationXmlAndSkin();
    window_ = std::make_unique<MainPanelDialog>();
    window_->Create();
    // The wizard takes its first e-mail text from here, which is why the test never types one.
    Panel().accountEmail = kEmail;
    // Stands in for the user at message boxes and records what was asked; the transfer is expected
    // to ask nothing.
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);

    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    wizard.show();
    EXPECT_EQ(wizard.ControlText(kIdWizardEmail), kEmail);
    wizard.OnCommand(kIdWizardNext, kBnClicked);
    ASSERT_EQ(TransferWizard().step, dialogrules::kStepSignInPassword);
    qobject_cast<QLineEdit*>(wizard.Control(kIdWizardPassword))->setText(kPassword);
    // Signing in and filling the list both happen inside this call, so the next step can be
    // checked as soon as it returns.
    wizard.OnCommand(kIdWizardNext, kBnClicked);
    ASSERT_EQ(TransferWizard().step, dialogrules::kStepChooseComputer);
    auto* computers = qobject_cast<QComboBox*>(wizard.Control(kIdWizardComputers));
    // Two hosts are in the account, but only the old one is offered.
    ASSERT_EQ(computers->count(), 1);
    // Only the start is compared, since the date that follows depends on the clock.
    EXPECT_EQ(computers->itemText(0).toStdString().rfind("annes old laptop (Win, Installed ", 0), 0u)
        << computers->itemText(0).toStdString();
    // The entry carries the host GUID as its data; the shown nickname alone would not identify the
    // computer.
    EXPECT_EQ(computers->itemData(0).toString().toStdString(), hostA_);

    // The transfer page is looked at every 100 ms while the transfer runs.
    std::set<int> steps;
    std::vector<int> permilles;
    // The transfer blocks this thread, so the timer can fire only when the progress callback
    // dispatches a waiting message. Samples taken during the transfer therefore also show that the
    // window stayed responsive. Declared after the wizard, the timer is destroyed before the
    // wizard its handler reads.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        steps.insert(TransferWizard().step);
        if (TransferWizard().step == dialogrules::kStepTransferring) permilles.push_back(wizard.PaintedPermille());
    });
    watch.start(100);
    // Returns only when the transfer has ended, so everything after it looks at the final state.
    wizard.OnCommand(kIdWizardNext, kBnClicked);
    watch.stop();
    QvInstallAnswerScript(previous);

    std::string asked;
    for (const QvAnswerScript::Question& question : script.Asked()) asked += question.text + "\n";
    // Comparing the joined texts with an empty string makes a failure print the questions that
    // came up.
    EXPECT_EQ(asked, "");
    EXPECT_TRUE(steps.count(dialogrules::kStepTransferring)) << "the transfer page was never shown";
    ASSERT_FALSE(permilles.empty());
    // The last painted value stays after the end, so a full bar can still be read here.
    EXPECT_EQ(wizard.PaintedPermille(), 1000);
    // On failure the service's log, the engine's log and the progress file are printed, as the
    // cause may lie in another process.
    EXPECT_EQ(TransferWizard().step, dialogrules::kStepSuccess)
        << service_.Log() << service_.Log("qvuplink") << ReadData("qvinherit\\qv_ibs_progress.xml");
    EXPECT_EQ(TransferWizard().progressLabel.rfind("Transferring backup: ", 0), 0u);
    EXPECT_FALSE(TransferWizard().transferRunning);
    // The proof of the takeover: this computer's install file now names the old computer's GUID.
    EXPECT_NE(sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_), std::string::npos);
    EXPECT_NE(ReadData("qvinherit\\qv_ibs_progress.xml").find("tbs_done_success"), std::string::npos);
    EXPECT_FALSE(QvFile::FileExists((std::string(kData) + "qvreports\\fresh_extra_init.xml").c_str()));
    EXPECT_EQ(wizard.ControlText(kIdWizardNext), "Close");
    // On the success page the same button closes the wizard instead of going a step further.
    wizard.OnCommand(kIdWizardNext, kBnClicked);  // Close
    EXPECT_FALSE(wizard.isVisible());
}

}  // namespace
