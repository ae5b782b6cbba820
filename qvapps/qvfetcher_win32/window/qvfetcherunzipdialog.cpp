/*
 * Lets the user pick a ZIP file and a destination, then unpacks with a 7-Zip program run from
 * command files. StartUnzip checks the choices, starts a listing, waits for its file count in
 * ReadListing, checks the entries and starts the extraction. That runs detached, and
 * FetcherWatchUnzip has to be called again and again to follow its log. Dialog and watch share
 * FetcherState(): unzipState goes from idle to running to done or failed, and OnPaint shows what
 * it finds there. The extraction does not need the dialog, so the watch also works after it has
 * closed.
 */
#include "qvfetcherunzipdialog.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "controls/qvmessagebox.h"
#include "controls/qvpickers.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvfetchermaindialog.h"
#include "qvfetcherpainter.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "qvpaths.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "unzip/qvsevenzip.h"
#include "upload/qvzip.h"

namespace {

// The dialog starts at the narrower width; OnPaint switches to the wider one when a path does not
// fit.
constexpr int kDesignWidth = 560;
constexpr int kWideWidth = 750;
constexpr int kDesignHeight = 310;
// Progress and errors are judged by the end of a log, so a long log need not be read whole at
// every look.
constexpr int kTailBytes = 5000;
// How long the listing may take before the unzip gives up on it.
constexpr int kListingWaits = 120;

bool Exists(const std::string& path) { return QvFile::FileExists(path.c_str()); }

// Whether something may be at path: true unless it is known to be absent.
bool MayExist(const std::string& path) {
    // An unreadable path counts as present. StartUnzip relies on this to turn down a folder whose
    // old logs cannot be ruled out.
    QvFileInfo facts;
    return QvReadFacts(path.c_str(), &facts) != QvReadOutcome::kMissing;
}

int64_t FileSize(const std::string& path) {
    const QvString file(path.c_str());
    return QvFile::GetFileSizeInBytes(&file);
}

// The last min(size, 5,000) bytes of a file; false on a short read.
bool ReadTail(const std::string& path, int64_t size, std::string* tail) {
    // A log of 12,000 bytes is read from offset 7,000, one of 300 bytes from offset 0. On a short
    // read the caller's string is left untouched.
    const int64_t count = std::min<int64_t>(size, kTailBytes);
    int32_t read = 0;
    char* bytes = QvFile::ReadNumBytesAtOffsetIntoBuf(path.c_str(), static_cast<int32_t>(count), size - count, &read,
                                                      nullptr);
    const bool whole = bytes != nullptr && read == count;
    if (whole)
        tail->assign(bytes, static_cast<size_t>(read));
    std::free(bytes);
    return whole;
}

// The local time as "YYYYMMDDhhmmss".
std::string LocalStamp() {
    QvString stamp;
    GetLocalDateTimeStr(&stamp);
    return stamp.GetCStr();
}

}  // namespace

// The template supplies tiny placeholder buttons, and the real places are set below in design
// units. The two Change buttons move again in OnPaint, once the width of the labels is known.
FetcherUnzipDialog::FetcherUnzipDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(QvTemplate{10, 10, "Quorvane Downloader",
                                  {
                                      {IDOK, QvControlKind::kPushButton, 0, 0, 1, 1, kStyleDefault, ""},
                                      {IDCANCEL, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
                                      {kIdChangeZip, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
                                      {kIdChangeDestination, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
                                  }});
    SetDesignSize(kDesignWidth, kDesignHeight);
    Control(IDOK)->setGeometry(170, 268, 150, 30);
    Control(IDCANCEL)->setGeometry(330, 268, 90, 30);
    Control(kIdChangeZip)->setGeometry(150, 140, 170, 26);
    Control(kIdChangeDestination)->setGeometry(150, 190, 170, 26);
    SetColours(Qt::white, Qt::black);
}

FetcherUnzipDialog::~FetcherUnzipDialog() {
    // Clears the shared pointer only if it still names this dialog, so a dialog registered later
    // is not lost.
    if (FetcherState().unzipDialog == this)
        FetcherState().unzipDialog = nullptr;
}

bool FetcherUnzipDialog::OnInitDialog() {
    FetcherWindowState& state = FetcherState();
    state.unzipDialog = this;
    // Everything about the previous run is reset, but the chosen ZIP file stays. The destination
    // is filled from the default folder only when it is empty, so an earlier choice survives
    // reopening.
    state.unzipState = kUnzipIdle;
    state.fileCount = -1;
    state.listingSize = -1;
    state.unzipProgress = -1;
    state.filesDone = 1;
    state.unzipWidened = false;
    if (state.unzipDestination.empty())
        state.unzipDestination = global_qvfetcherUnzipFolder.GetCStr();
    // Opens to the right of and above the main window, kept on the positive side: a main window at
    // (50, 100) gives (250, 0).
    if (QWidget* main = parentWidget())
        move(std::max(main->x() + 200, 0), std::max(main->y() - 190, 0));
    SetControlText(IDOK, qvfetch::Text("unzip_it_but_text"));
    SetControlText(IDCANCEL, qvfetch::Text("close_but_text"));
    SetControlText(kIdChangeZip, qvfetch::Text("change_file_to_unzip_but_text"));
    SetControlText(kIdChangeDestination, qvfetch::Text("change_destination_but_text"));
    setWindowTitle(QString::fromStdString(qvfetch::Text("MenuBarItem_QuorvaneDownloader")));
    return true;
}

void FetcherUnzipDialog::Message(const char* textKey, const std::string& value) {
    // An empty value is passed as null, the form for messages without a name to fill in.
    QvMessageBox::Show(this, qvfetch::Text("Error"), qvfetch::MessageText(textKey, value.empty() ? nullptr : value.c_str()),
                       MB_OK | MB_ICONERROR);
}

void FetcherUnzipDialog::HideActionButtons() {
    // Close stays visible, so the dialog can be left during a run and after a failure.
    // FetcherWatchUnzip brings the OK button back when the extraction is done.
    for (int id : {IDOK, kIdChangeZip, kIdChangeDestination}) ShowControl(id, false);
}

// Ends the attempt for this dialog: the start button is hidden and the state is no longer idle.
// Message alone leaves both as they are, so the user can correct the choice and try again.
void FetcherUnzipDialog::Fail(const char* textKey, const std::string& value) {
    // Set before the message box, which waits for an answer; whatever runs meanwhile already sees
    // the failure.
    FetcherState().unzipState = kUnzipFailed;
    HideActionButtons();
    Message(textKey, value);
    Invalidate();
}

void FetcherUnzipDialog::OnCommand(int id, int /*code*/) {
    FetcherWindowState& state = FetcherState();
    if (id == kIdChangeZip) {
        ChooseZip();
    } else if (id == kIdChangeDestination) {
        ChooseDestination();
    } else if (id == IDOK) {
        // One button has two jobs: it starts the unzip while idle and opens the output folder when
        // done. In the other states a click does nothing.
        if (state.unzipState == kUnzipIdle) {
            StartUnzip();
        } else if (state.unzipState == kUnzipDone) {
            std::string host;
            // The folder is held as a Windows path and has to be turned into a host path first; if
            // that fails, nothing opens.
            if (qvhost::WindowsPathToHost(state.unzipPaths.outputFolder, &host))
                qvhost::OpenWithHostOpener(host);
        }
    } else if (id == IDCANCEL) {
        // A running extraction goes on.
        state.unzipDialog = nullptr;
        // The shared pointer is already null here, so FetcherWatchUnzip no longer touches the
        // dialog. The state stays at running, and the watch goes on with the main window as owner
        // of its messages.
        EndDialog(IDCANCEL);
    }
}

void FetcherUnzipDialog::ChooseZip() {
    const std::string chosen = FetcherSuitePath(QvPickers::OpenFileName(this, "", "", ""));
    // An empty name means that nothing was picked, and the earlier choice stays.
    if (chosen.empty())
        return;
    // One look at the size: a file whose size the disk would not give is not
    // called "not a ZIP file"; its first bytes are tried all the same.
    int64_t size = 0;
    // Three outcomes are kept apart: a missing file gets size -1, an unreadable size is remembered
    // in sizeUnknown, and otherwise the size is the real one.
    const QvReadOutcome look = QvReadFileSize(chosen.c_str(), &size);
    if (look == QvReadOutcome::kMissing)
        size = -1;
    const bool sizeUnknown = look == QvReadOutcome::kUnreadable;
    int32_t read = 0;
    char* head = size >= 5 || sizeUnknown
                     ? QvFile::ReadNumBytesAtOffsetIntoBuf(chosen.c_str(), 5, 0, &read, nullptr)
                     : nullptr;
    std::free(head);
    // Five readable bytes are enough to accept the file here. Whether it is an archive shows
    // later, in the listing.
    if (head != nullptr && read == 5) {
        FetcherState().zipFile = chosen;
        QvLogPrintf("Successfully chose readable ZIP File Named=%s", chosen.c_str());
        Invalidate();
        return;
    }
    // Sizes 0 to 4 are the one case called an invalid ZIP file. A missing file, an unknown size,
    // or a file of 5 bytes or more that did not give its first 5 is reported as unreadable.
    Message(sizeUnknown || size < 0 || size > 4 ? "could_not_read_selected_file"
                                                : "file_exists_but_is_not_a_valid_zip_file",
            chosen);
}

void FetcherUnzipDialog::ChooseDestination() {
    const std::string folder = FetcherSuitePath(
        QvPickers::BrowseForFolder(this, qvfetch::Text("pick_a_directory_to_download_into"), FetcherState().unzipDestination));
    if (folder.empty())
        return;
    // Tried before it is stored, so a folder that cannot be written does not replace the earlier
    // destination.
    if (!FetcherFolderIsWritable(folder)) {
        Message("could_not_read_write_local_dest_dir", folder);
        return;
    }
    FetcherState().unzipDestination = FetcherWithSlash(folder);
    QvLogPrintf("UNZIP - user just chose new dest dir to be: %s", FetcherState().unzipDestination.c_str());
    Invalidate();
}

// Runs the whole preparation in a fixed order. Up to the first log line, problems are reported
// with Message and the state stays idle, so the user can choose again. From then on they go
// through Fail, because the logs now exist in the destination and mark it as used.
void FetcherUnzipDialog::StartUnzip() {
    FetcherWindowState& state = FetcherState();
    // a zip file
    if (state.zipFile.empty()) {
        Message("first_select_a_zip_file_or_download_zip_restore", "");
        return;
    }
    bool start = true;
    if (!Exists(state.zipFile)) {
        Message("zip_file_is_missing", state.zipFile);
        start = false;
    }
    // a name 7-Zip can take
    QvString safe(state.zipFile.c_str());
    // Asks only if the replacement really changes the name, so a name that is already acceptable
    // goes straight on.
    if (QvUtil::ReplaceUnsafeCharsWithUnderscore(&safe) && !safe.Equals(state.zipFile.c_str())) {
        // The question shows the new name, and the backslash sequence written out in the text file
        // becomes a real line break.
        std::string question = qvfetch::FillPlaceholders(qvfetch::Text("may_i_rename_file_to_only_contain_safe_characters"),
                                                         {{"%FILENAME%", safe.GetCStr()}, {"\\r\\n", "\r\n"}});
        const QvString from(state.zipFile.c_str());
        if (QvMessageBox::Show(this, qvfetch::Text("Question"), question, MB_OKCANCEL | MB_ICONQUESTION) == IDOK &&
            QvFile::AtomicMove(&from, &safe)) {
            QvLogPrintf("Successfully renamed unsafe bad char filename from: %s ___TO: %s", state.zipFile.c_str(),
                        safe.GetCStr());
            state.zipFile = safe.GetCStr();
        } else {
            Message("zip_file_is_missing", state.zipFile);
            return;
        }
    }
    if (!start)
        return;
    // the unpack folder, used once
    const std::string destination = FetcherWithSlash(state.unzipDestination);
    QvFile::SetCurrentDir(destination.c_str());
    // The stamp is cut by position: "20261201093000" gives year 2026, month 12 and day 1, from
    // which the paths are built.
    const std::string today = LocalStamp();
    state.unzipPaths = qvfetch::MakeUnzipPaths(destination, std::atoi(today.substr(0, 4).c_str()),
                                               std::atoi(today.substr(4, 2).c_str()),
                                               std::atoi(today.substr(6, 2).c_str()));
    const qvfetch::UnzipPaths& paths = state.unzipPaths;
    // Logs left by an earlier unzip would be mixed with the new ones, and their old verdicts could
    // be read as this run's. A destination with either log is therefore refused.
    if (MayExist(paths.unpackLog) || MayExist(paths.listingLog)) {
        Message("dest_dir_already_been_used_for_an_unzip_please_empty_it", destination);
        return;
    }
    // a path 7-Zip can take
    if (!qvfetch::ZipPathIsAcceptable(state.zipFile, destination)) {
        Message("file_to_unzip_must_be_named_english_7bit_ascii", state.zipFile);
        return;
    }
    // the logs begin
    const std::string first = "# StartingQvUnzip, Version: 9.0.0.749, NowDateTime: " + LocalStamp() + "\r\n";
    QvBestEffort(QvFile::MakeSureDirectoryExists(paths.unpackFolder.c_str()),
                 "a write into it says when it is missing");
    // Both logs get a first line before 7-Zip starts. This gives them a size above 0, and
    // ReadListing takes a size of 0 as a missing listing.
    for (const std::string* log : {&paths.unpackLog, &paths.listingLog}) {
        const QvString line(first.c_str());
        QvBestEffort(QvFile::AppendQvStringToFile(log->c_str(), &line),
                     "a report line nobody reads back");
    }
    // Forgets the progress of an earlier run, which the painter and the watch would otherwise
    // still show or compare with.
    state.unzipProgress = -1;
    state.filesDone = 1;
    state.lastLogSize = 0;
    state.lastExtracting.clear();
    // the 7-Zip program
    QvString program;
    // The 7-Zip program is obtained as bytes and written into the unpack folder, and the command
    // files run that copy. Its presence is checked after writing, and FetcherWatchUnzip can check
    // it again during the extraction.
    if (!QvFetcherSevenZipProgram(&program)) {
        Fail("unzip_exe_does_not_exist_in_expected_location", paths.program);
        return;
    }
    if (!QvFile::WriteFileToDisk(paths.program.c_str(), program.GetCStr(), program.GetLength())) {
        Fail("could_not_read_write_local_dest_dir", paths.program);
        return;
    }
    if (!Exists(paths.program)) {
        Fail("unzip_exe_does_not_exist_in_expected_location", paths.program);
        return;
    }
    // the listing
    const std::string list = qvfetch::ListCommandLine(paths, state.zipFile, destination);
    // The listing runs first because its file count and log size are what the progress of the
    // extraction is measured against.
    QvBestEffort(QvFile::WriteFileToDisk(paths.listCommand.c_str(), list.c_str(),
                                         static_cast<int32_t>(list.size())),
                 "the listing's own log tells");
    qvhost::RunCommandFileDetached(paths.listCommand, destination);
    // Gives the detached listing a second to write something before the first look at its log.
    qvhost::GetClock()->SleepMilliseconds(1000);
    // its file count
    if (!ReadListing())
        return;
    // No entry may land outside the destination.
    const QvString zip(state.zipFile.c_str());
    // Checked before the extraction begins, so a refused archive has not unpacked anything. An
    // archive whose entries cannot be read is refused as well.
    QvString offending;
    switch (QvZip::CheckEntriesStayInside(&zip, &offending)) {
        case QvZip::EntryCheck::kAllInside:
            break;
        case QvZip::EntryCheck::kOutside:
            QvLogPrintf("ERROR: UNZIP - refusing %s, its entry would land outside the destination: %s",
                        state.zipFile.c_str(), offending.GetCStr());
            Fail("zip_entry_outside_destination", offending.GetCStr());
            return;
        case QvZip::EntryCheck::kUnreadable:
            Fail("file_exists_but_is_not_a_valid_zip_file", state.zipFile);
            return;
    }
    // the extraction
    const std::string extract = qvfetch::ExtractCommandLine(paths, state.zipFile, destination);
    // The command is written to a file and run detached, so this method returns while 7-Zip is
    // still working.
    QvBestEffort(QvFile::WriteFileToDisk(paths.unpackCommand.c_str(), extract.c_str(),
                                         static_cast<int32_t>(extract.size())),
                 "the unpack's own log tells");
    qvhost::RunCommandFileDetached(paths.unpackCommand, destination);
    // From here on FetcherWatchUnzip takes over. The start time lets it wait a moment before it
    // looks for the program.
    state.unzipState = kUnzipRunning;
    state.unzipStartMillis = GetCurrentGmtMillis();
    HideActionButtons();
    Invalidate();
}

// Looks at the listing's log once a second until its end gives a verdict. On success it stores the
// file count and the log's size; on failure it has already called Fail, so the caller just
// returns.
bool FetcherUnzipDialog::ReadListing() {
    FetcherWindowState& state = FetcherState();
    const qvfetch::UnzipPaths& paths = state.unzipPaths;
    // 120 looks with a second between them make about two minutes, after which the listing counts
    // as failed.
    for (int wait = 0; wait < kListingWaits; ++wait) {
        // The size is taken anew at every look because the log is still growing, and the tail is
        // read relative to it.
        const int64_t size = FileSize(paths.listingLog);
        if (size <= 0) {
            Fail("unzip_listing_does_not_exist_in_expected_location", paths.listingLog);
            return false;
        }
        std::string tail;
        if (!ReadTail(paths.listingLog, size, &tail)) {
            QvLog("ERROR: listing_bad_read_length");
            Fail("unknown_error_during_list_contents_of_zip_file", paths.listingLog);
            return false;
        }
        const qvfetch::ListingVerdict verdict = qvfetch::ReadListingTail(tail);
        if (verdict.state == qvfetch::ListingState::kCounted) {
            state.fileCount = verdict.fileCount;
            state.listingSize = size;
            // An archive without files skips the estimate, which is worked out per file count; the
            // expected size then keeps its earlier value.
            if (state.fileCount > 0)
                state.expectedUnpackLogSize = qvfetch::ExpectedUnpackLogSize(size, state.fileCount);
            return true;
        }
        // Anything other than waiting is final. The log's tail goes into the program's own log
        // first, since the message box shows only a short reason.
        if (verdict.state != qvfetch::ListingState::kWaiting) {
            QvLogPrintf(
                "ERROR: Read %lld bytes from end of LISTINGS_LOG.txt here: %s found line starting with Error, %s, "
                "appending last few lines from LISTINGS_LOG.txt here:------------ LISTINGS_LOG.txt ------------\n%s"
                "\n\n------------ end of LISTINGS_LOG.txt ------------\n",
                static_cast<long long>(tail.size()), paths.listingLog.c_str(),
                verdict.state == qvfetch::ListingState::kNotAnArchive
                    ? " also found string: Can not open file as archive"
                    : " Did *NOT* find string: Can not open file as archive",
                tail.c_str());
            if (verdict.state == qvfetch::ListingState::kNotAnArchive) {
                QvLog("ERROR: listing_reports_error_dialog_A");
                Fail("file_exists_but_is_not_a_valid_zip_file", state.zipFile);
            } else if (verdict.state == qvfetch::ListingState::kMissingArchive) {
                QvLog("ERROR: listing_reports_error_dialog_C");
                Fail("zip_file_is_missing", state.zipFile);
            } else {
                QvLog("ERROR: listing_reports_error_dialog_B");
                Fail("unknown_error_during_list_contents_of_zip_file", paths.listingLog);
            }
            return false;
        }
        // This loop holds up the normal event handling, so pending events are processed here and
        // the window can repaint during the wait.
        QCoreApplication::processEvents();
        qvhost::GetClock()->SleepMilliseconds(1000);
    }
    // Reached when every look still said waiting.
    Fail("unknown_error_during_list_contents_of_zip_file", paths.listingLog);
    return false;
}

void FetcherUnzipDialog::OnPaint(QvDc& dc) {
    const FetcherWindowState& state = FetcherState();
    const int size = FetcherLabelSize();
    // Filled to 800, beyond the wide layout of 750, so the same painting serves both widths.
    dc.FillRect(0, 0, 800, 440, Qt::white);
    for (int x = 0; x < 800; x += 60)
        DrawFetcherSkin(dc, FetcherSkin::kTile, qvskin::kFetcherTileStrip.left, 0, 60, qvskin::kFetcherTileHeight, x, 1);
    DrawWholeFetcherSkin(dc, FetcherSkin::kLogo, 5, 1);
    DrawFetcherText(dc, 20, Qt::black, 170, 36, qvfetch::Text("main_unzip_title"));
    const bool running = state.unzipState == kUnzipRunning;
    int widest = DrawFetcherText(dc, size, Qt::black, 42, 124, qvfetch::Text("file_to_unzip_label"));
    widest = std::max(widest, DrawFetcherText(dc, size, Qt::black, 42, 174, qvfetch::Text("destination_label")));
    if (running)
        widest = std::max(widest, DrawFetcherText(dc, size, Qt::black, 42, 224, qvfetch::Text("progress")));
    // Label widths depend on the language, so the column is worked out at each painting and the
    // buttons are moved to it. A widest edge of 141 gives 150, the place set in the constructor.
    const int column = widest + 9;
    if (QWidget* zip = Control(kIdChangeZip))
        zip->move(column, 140);
    if (QWidget* folder = Control(kIdChangeDestination))
        folder->move(column, 190);
    const std::string zipText = state.zipFile.empty() ? qvfetch::Text("no_file_selected_place_holder") : state.zipFile;
    const std::string destination = FetcherWithSlash(state.unzipDestination);
    // The desktop is shown by its translated name, which is shorter than its path. Both sides end
    // with a backslash, so the comparison holds.
    const std::string destText = destination == FetcherDesktopFolder() ? qvfetch::Text("desktop") : destination;
    const int right = std::max(DrawFetcherText(dc, size, QColor(99, 99, 99), column, 124, zipText),
                               DrawFetcherText(dc, size, QColor(99, 99, 99), column, 174, destText));
    // A text that reaches 551 comes within 9 units of the edge at 560.
    if (right >= 551 && !FetcherState().unzipWidened) {
        // Widened once, after this painting.
        FetcherState().unzipWidened = true;
        // Resizing waits until this painting is over. The flag is set beforehand, so a repaint in
        // between does not queue a second one, and with the dialog as context the call is dropped
        // if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            SetDesignSize(kWideWidth, kDesignHeight);
            raise();
        });
    }
    if (running) {
        DrawFetcherText(dc, size, QColor(99, 99, 99), column, 224,
                        qvfetch::FillPlaceholders(qvfetch::Text("unzip_progress_sentence"),
                                                  {{"%CURRENT_FILE_NUM%", qvfetch::Number(state.filesDone)},
                                                   {"%TOTAL_NUM_FILES_TO_UNZIP%", qvfetch::Number(state.fileCount)}}));
        // The bar takes 0 to 300: the starting value of -1 draws as 0, and an estimate of 320 as
        // 300.
        DrawFetcherProgressBar(dc, 240, static_cast<int>(std::clamp<int64_t>(state.unzipProgress, 0, 300)));
    } else if (state.unzipState == kUnzipDone) {
        DrawFetcherSkin(dc, FetcherSkin::kStatus, qvskin::kFetcherFinished, 183, 204 - 10);
        DrawFetcherText(dc, size, Qt::black, 189, 253 - 10, qvfetch::Text("happy_done"));
    } else if (state.unzipState == kUnzipFailed) {
        DrawFetcherText(dc, size, Qt::black, 189, 233, qvfetch::Text("sad_done"));
    }
}

void FetcherUnzipDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    QvLogPrintf("UnzipDialog MouseClick at x=%d, y=%d", design.x(), design.y());
    const QSize logo = FetcherSkinSize(FetcherSkin::kLogo);
    // The logo is drawn at (5, 1) and both edges count as hits: a logo 90 wide answers from x = 5
    // to 95.
    if (design.x() >= 5 && design.x() <= logo.width() + 5 && design.y() >= 1 && design.y() <= logo.height() + 1)
        QvSystem::ShellOpen(qvfetch::HelpPageUrl(FetcherHelpSite(), QvSystem::GetUiLocale(false), true).c_str());
}

void FetcherUnzipDialog::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) {
    // A quick second click arrives as a double click and not as another press, so it is passed on
    // to count the same.
    OnLButtonDown(design, modifiers);
}

// ---- the main window's watch ----------------------------------------------------

bool FetcherWatchUnzip(bool checkProgram) {
    // Meant to be called repeatedly while an extraction runs. It returns true only when the
    // program was found missing; errors read from the log are shown and stored in the state, but
    // the result is still false.
    FetcherWindowState& state = FetcherState();
    FetcherUnzipDialog* dialog = state.unzipDialog;
    const qvfetch::UnzipPaths& paths = state.unzipPaths;
    auto fail = [&](const char* key, const std::string& value) {
        state.unzipState = kUnzipFailed;
        // After the dialog has closed, the main window owns the message.
        QvMessageBox::Show(dialog != nullptr ? static_cast<QWidget*>(dialog) : state.mainWindow, qvfetch::Text("Error"),
                           qvfetch::MessageText(key, value.c_str()), MB_OK | MB_ICONERROR);
        if (dialog != nullptr)
            dialog->HideActionButtons();
    };
    // The program is looked for only once 660 ms have passed since the start, and only while the
    // extraction is still marked as running.
    if (checkProgram && state.unzipState == kUnzipRunning && GetCurrentGmtMillis() - state.unzipStartMillis >= 660 &&
        !Exists(paths.program)) {
        fail("unzip_exe_does_not_exist_in_expected_location", paths.program);
        return true;
    }
    if (state.unzipState != kUnzipRunning)
        return false;
    const int64_t size = FileSize(paths.unpackLog);
    if (size > 0) {
        // 7-Zip's log grows with the files it unpacks, so its size against the expected size
        // stands for the progress.
        const qvfetch::UnzipProgress progress =
            qvfetch::EstimateUnzipProgress(size, state.expectedUnpackLogSize, state.fileCount);
        state.unzipProgress = progress.value;
        state.filesDone = progress.filesDone;
        std::string tail;
        // A short read gives no verdict this time; the next call tries again with a new size.
        if (ReadTail(paths.unpackLog, size, &tail)) {
            const qvfetch::UnzipLogVerdict verdict = qvfetch::ReadUnzipLogTail(tail);
            switch (verdict.line) {
                case qvfetch::UnzipLogLine::kExtracting:
                    if (verdict.extractingName != state.lastExtracting && dialog != nullptr)
                        dialog->Invalidate();
                    state.lastExtracting = verdict.extractingName;
                    break;
                case qvfetch::UnzipLogLine::kEverythingOk:
                    // Painting now shows the finished picture, and the button comes back under a
                    // new label, with OnCommand opening the output folder from this state.
                    state.unzipState = kUnzipDone;
                    if (dialog != nullptr) {
                        dialog->SetControlText(IDOK, qvfetch::Text("show_results_but_text"));
                        dialog->ShowControl(IDOK, true);
                    }
                    break;
                case qvfetch::UnzipLogLine::kNotAnArchive:
                    fail("file_exists_but_is_not_a_valid_zip_file", state.zipFile);
                    break;
                case qvfetch::UnzipLogLine::kError:
                    fail("unknown_error_during_unzip_of_file", paths.unpackLog);
                    break;
                // The end of the log says nothing clear yet, so the state stays at running and the
                // next call decides.
                case qvfetch::UnzipLogLine::kUndecided:
                    break;
            }
            if (verdict.line != qvfetch::UnzipLogLine::kUndecided && dialog != nullptr)
                dialog->Invalidate();
        }
    }
    state.lastLogSize = size;
    return false;
}
