#include "tools/qvkeypaircommand.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "runtime/qvuplinkrun.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvopenssl.h"

namespace {

// A key file name as the command line gives it: the "_hex" form's names are
// hexadecimal text, either may come wrapped in double quotes.
QvString KeyFileName(const char* argument, bool hex) {
    QvString name(argument);
    if (hex) {
        name.Trim();
        QvRemoveEnclosingQuotes(&name);
        QvString decoded;
        QvUtil::HexDecodeToQvString(name.GetCStr(), &decoded);
        name.Set(&decoded);
    }
    QvRemoveEnclosingQuotes(&name);
    return name;
}

}  // namespace

void QvRemoveEnclosingQuotes(QvString* text) {
    const int32_t length = text->GetLength();
    if (length >= 2 && text->StartsWith("\"") && text->EndsWith("\"")) {
        text->Erase(length - 1, 1);
        text->Erase(0, 1);
    }
}

int QvGenPubPrivKeyPairCommand(QvUplinkRun& run) {
    const bool hex = run.option.Equals("-genpubprivkeypair_hex");
    const QvString publicName = KeyFileName(run.ArgumentText(1), hex);
    const QvString privateName = KeyFileName(run.ArgumentText(2), hex);
    QvString publicPem;
    QvString privatePem;
    if (!QvGenRSAPubPrivKeyPair(&publicPem, &privatePem)) {
        run.console.Out("FALSE:no_reason\n");
        return 0;
    }
    bool written = QvFile::WriteQvStringToFile(publicName.GetCStr(), &publicPem);
    if (!written) {
        QvLogPrintf("ERROR: -genpubprivkeypair could not write out pubKeyFileName: %s",
                    publicName.GetCStr());
    } else {
        // The private key is the user's secret: only its owner may read the file.
        written = QvFile::WritePrivateFileToDisk(privateName.GetCStr(), privatePem.GetCStr(),
                                                 privatePem.GetLength());
        if (!written) {
            QvLogPrintf(
                "ERROR: -genpubprivkeypair could write pub, but FAIL to write out "
                "privKeyFileName: %s",
                privateName.GetCStr());
        }
    }
    run.console.Out(written ? "TRUE:no_reason\n" : "FALSE:could_not_write_file\n");
    return 0;
}
