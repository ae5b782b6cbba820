/*
 * Builds paths inside a named subfolder of the data folder and small texts for reports, each
 * written into a string the caller owns, with a fixed fallback text where a date or an account
 * name cannot be had.
 */
#include "scan/qvscannerfiles.h"

#include "files/qvfile.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

void GetDataSubfolderFilePath(const char* folder, const char* name, QvString* output) {
    QvFile::GetQvDataDir(output);
    output->Append(folder);
    output->AppendChar('\\');
    output->Append(name);
}

}  // namespace

void GetScannersFilePath(const char* name, QvString* output) {
    GetDataSubfolderFilePath(kScannersFolderName, name, output);
}

void HguidCreationDateText(const char* hguid, QvString* output) {
    char text[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(text, GetGmtMillisEmbeddedInHguid(hguid));
    output->Set(text, 8);
    // The first eight characters are the day, so 20240305 stays as it is while 19991231 is
    // replaced by bad_date.
    if (!output->StartsWith("20")) {
        output->Set("bad_date");
    }
}

void AppendXmlAttribute(QvString* text, const char* name, const char* value) {
    text->AppendChar(' ');
    text->Append(name);
    text->Append("=\"");
    text->Append(value);
    text->AppendChar('"');
}

void GetServiceAccountName(QvString* output) {
    QvString path;
    GetReportsFilePath(kServiceAccountFileName, &path);
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), output) || output->IsEmpty()) {
        output->Set("qvunknown");
    }
}
