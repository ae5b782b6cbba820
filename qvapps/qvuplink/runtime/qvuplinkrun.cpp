/*
 * Stores the command line of a run and gives the shared answers to a wrong one. SetCommandLine has
 * to come first, since the answers quote run.option; run.row, when set, picks the style and the
 * examples. The answers log their message, write to run.console and return 1 for the handler to
 * pass on, so none of them ends the process.
 */
#include "runtime/qvuplinkrun.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "runtime/qvoptionrow.h"
#include "runtime/qvusage.h"

void QvUplinkRun::SetCommandLine(const char* const* arguments, int count) {
    args.Clear();
    for (int i = 0; i < count; ++i) {
        args.AddCopy(arguments[i]);
    }
    // A copy of its own, so a later change to option leaves args as given.
    option.Set(count > 0 ? arguments[0] : "");
}

const char* QvUplinkRun::ArgumentText(int position) const {
    const QvString* argument = Argument(position);
    return argument != nullptr ? argument->GetCStr() : "";
}

void QvLogAndPrintError(QvUplinkRun& run, const QvString& text) {
    QvLog(&text);
    run.console.Err("\n%s\n\n", text.GetCStr());
}

void QvPrintRowExamples(QvUplinkRun& run) {
    if (run.row == nullptr || run.row->examples == nullptr)
        return;
    QvString dataFolder;
    QvFile::GetQvDataDir(&dataFolder);
    QvString examples(run.row->examples);
    // The placeholder's backslash is replaced too, so the separator after the folder comes from
    // the folder text alone.
    examples.ReplaceAll(0, "<qvdata>\\", dataFolder.GetCStr());
    // One line after the other, blanks kept.
    int32_t start = 0;
    // With "a\nb", length 3, start runs 0, 2, 4 and the loop ends after two lines.
    while (start <= examples.GetLength()) {
        int32_t end = examples.FindChar(start, '\n');
        if (end < 0)
            end = examples.GetLength();
        QvString line = examples.Substring(start, end - start);
        run.console.Err("\n%s\n\n", line.GetCStr());
        start = end + 1;
    }
}

int QvTooFewArgumentsAnswer(QvUplinkRun& run) {
    QvString message("ERROR: not enough command line args for: ");
    message.Append(&run.option);
    QvLog(&message);
    const QvTooFewStyle style = run.row != nullptr ? run.row->tooFew : QvTooFewStyle::Usage;
    if (style == QvTooFewStyle::UsageOnStdout) {
        run.console.Out("\n%s\n\n", message.GetCStr());
        return QvUsageExit(run.console);
    }
    run.console.Err("\n%s\n\n", message.GetCStr());
    QvPrintRowExamples(run);
    if (style == QvTooFewStyle::NoUsage) {
        return QvCommandLineErrorExit();
    }
    // Rows of style Handler and runs without a row end here too.
    return QvUsageExit(run.console);
}

int QvUnknownOptionAnswer(QvUplinkRun& run) {
    QvString message("ERROR: First command line param not valid, it was: ");
    message.Append(&run.option);
    QvLogAndPrintError(run, message);
    return QvUsageExit(run.console);
}

int QvCommandLineErrorExit() {
    QvLog("ERROR: qvuplink exiting because of command line err");
    return 1;
}
