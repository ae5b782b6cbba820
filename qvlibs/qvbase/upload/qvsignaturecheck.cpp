/*
 * Decides whether a file carries a trusted signature from the expected publisher, and logs each
 * stage. IsFileValidAndTrusted passes the path to QvWin32VerifySignatureOnFile, which has the host
 * layer fill one QvFileSignature and then reads everything else from that struct. The stages run
 * in a fixed order: file present, trust status zero, program information readable, its texts
 * convertible to UTF-8, signer name equal to the publisher name decoded from hexadecimal. The
 * first stage that fails ends the check with false. The serial number is filled before the name
 * comparison, so a trusted file from another signer can still report it.
 */
#include "upload/qvsignaturecheck.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvplatformprocess.h"
#include "qvsignature.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"

namespace {

// The expected publisher name, kept as the hexadecimal text of its bytes.
void ExpectedPublisherName(QvString* name) {
    name->Clear();
    const char* hex = kQvPublisherNameHex;
    // Two hexadecimal digits make one byte: "4142" gives 4 * 16 + 1 = 65 ('A'), then 4 * 16 + 2 =
    // 66 ('B'). Testing hex[i + 1] as well keeps the loop inside the text when the digit count is
    // odd; the last digit is then dropped.
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        name->AppendChar(
            static_cast<char>(QvHexDigitValue(hex[i]) * 16 + QvHexDigitValue(hex[i + 1])));
    }
}

// The detail of a failed trust verification, as the log shows it.
void TrustFailureDetail(const qvhost::QvFileSignature& signature, QvString* detail) {
    // Only the status TRUST_E_NOSIGNATURE is split further by trustLastError; the other statuses
    // are told by their own value.
    switch (signature.trustStatus) {
        case TRUST_E_NOSIGNATURE:
            detail->Format("dwLastError=%u, ", static_cast<uint32_t>(signature.trustLastError));
            switch (signature.trustLastError) {
                case TRUST_E_NOSIGNATURE:
                    detail->Append("which is TRUST_E_NOSIGNATURE- file is not_signed_A at all.");
                    break;
                case TRUST_E_SUBJECT_FORM_UNKNOWN:
                    detail->Append(
                        "which is TRUST_E_SUBJECT_FORM_UNKNOWN - file is not_signed_B at all.");
                    break;
                case TRUST_E_PROVIDER_UNKNOWN:
                    detail->Append(
                        "which is TRUST_E_PROVIDER_UNKNOWN - file is not_signed_C by a "
                        "known provider.");
                    break;
                default:
                    detail->Append("unknown_issue_trust_D, maybe cannot read the file?");
                    break;
            }
            break;
        case TRUST_E_EXPLICIT_DISTRUST:
            detail->Set(
                "with an lStatus of TRUST_E_EXPLICIT_DISTRUST - file is "
                "not_allowed_by_admin_or_user.");
            break;
        case TRUST_E_SUBJECT_NOT_TRUSTED:
            detail->Set(
                "with an lStatus of TRUST_E_SUBJECT_NOT_TRUSTED - user "
                "indicated_distrust_through_gui.");
            break;
        case CRYPT_E_SECURITY_SETTINGS:
            detail->Set(
                "with an lStatus of CRYPT_E_SECURITY_SETTINGS - the hash representing "
                "subject or publisher wasn't explicitly trusted and admin policy has "
                "disabled user trust.  No errors in the signature, publisher, or "
                "timestamp.");
            break;
        default:
            // Statuses without a case of their own, CERT_E_EXPIRED among them, end up here, so the
            // number in the text is what tells them apart.
            detail->Format(
                "with an lStatus_Num=%d, which is unknown_issue_trust_K but might be "
                "admin policy has disabled user trust.",
                signature.trustStatus);
            break;
    }
}

}  // namespace

bool QvGetProgAndPublisherInfo(const qvhost::QvFileSignature& signature,
                               QvProgAndPublisherInfo* info) {
    *info = QvProgAndPublisherInfo();
    const qvhost::QvSignatureProgramInfo& read = signature.programInfo;
    switch (read.state) {
        case qvhost::QvSignatureProgramInfo::State::kAbsent:
            return false;
        case qvhost::QvSignatureProgramInfo::State::kUndecodable:
            QvLogPrintf("QvGetProgAndPublisherInfo - CryptDecodeObject failed with lastErrNum=%u",
                        static_cast<uint32_t>(read.decodeError));
            return false;
        case qvhost::QvSignatureProgramInfo::State::kRead:
            break;
    }
    // An absent optional leaves the pointer null, while a text that is there but empty gives an
    // empty QvUtf16String. The check relies on this difference when it logs a text as missing.
    auto copy = [](const std::optional<std::u16string>& from,
                   std::unique_ptr<QvUtf16String>* to) {
        if (from) {
            *to = std::make_unique<QvUtf16String>();
            (*to)->Set(from->data(), static_cast<int32_t>(from->size()));
        }
    };
    copy(read.programName, &info->programName);
    copy(read.publisherLink, &info->publisherLink);
    copy(read.moreInfoLink, &info->moreInfoLink);
    return true;
}

void QvSerialNumberText(const unsigned char* storedBytes, size_t count, QvString* output) {
    output->Clear();
    // The index counts down from count and reads i - 1, because an unsigned index tested for >= 0
    // would never end the loop. With a count of zero the bytes are not touched and the output
    // stays empty.
    for (size_t i = count; i > 0; --i) {
        output->AppendFormat("%02x", storedBytes[i - 1]);
    }
}

bool QvWin32VerifySignatureOnFile(const char* fileName, QvString* serialNumber) {
    if (fileName == nullptr) {
        QvLog(
            "ERROR: Function QvWin32VerifySignatureOnFile called with NULL fileName, so "
            "returning FALSE.");
        return false;
    }
    if (serialNumber == nullptr) {
        QvLogPrintf(
            "ERROR: Function QvWin32VerifySignatureOnFile called with NULL serialNumRet, "
            "so returning FALSE, fileName=%s",
            fileName);
        return false;
    }
    // Emptied before the check, so a later failure cannot leave the caller an older serial number.
    // A null fileName returns before this point and leaves the text as it was.
    serialNumber->Clear();
    const unsigned pid = QvPlatformCurrentProcessId();
    auto logLine = [&](const char* prefix, const char* text) {
        QvLogPrintf("%sQvWin32VerifySignatureOnFile (processId=%u) - fileName=%s%s", prefix, pid,
                    fileName, text);
    };

    qvhost::QvFileSignature signature;
    // This one call supplies the existence, trust, program, serial and signer fields used below;
    // the function does not go back to the file itself.
    qvhost::VerifyFileSignature(fileName, &signature);
    if (!signature.fileExists) {
        logLine("Entering ", ", fileDoesNotExist_so_returning_FALSE");
        return false;
    }
    logLine("Entering ", ", fileExists_so_continuing...");

    // Zero is the one status that counts as trusted. The signer's name and serial number are not
    // looked at until this holds.
    if (signature.trustStatus != 0) {
        logLine("",
                ", WinVerifyTrust did_NOT_return a value of _SUCCESS, see below this line "
                "for more info.");
        QvString detail;
        TrustFailureDetail(signature, &detail);
        QvString line(", WinVerifyTrust_NOT_SUCCESS, lStatus=");
        line.AppendInt(signature.trustStatus);
        line.Append(", ");
        line.Append(&detail);
        logLine("", line.GetCStr());
        return false;
    }
    logLine("", ", WinVerifyTrust returned a value of _SUCCESS.");

    QvProgAndPublisherInfo info;
    // A trusted signature without readable program information fails here, before the serial
    // number is filled.
    if (!QvGetProgAndPublisherInfo(signature, &info)) {
        logLine("ERROR - ", ", QvGetProgAndPublisherInfo failed_with_FALSE, bailing");
        return false;
    }
    // Each text in UTF-8 for the log; one that cannot be converted fails the
    // check.
    struct Text {
        const QvUtf16String* text;
        const char* cameOut;
        const char* nullPrefix;
        const char* cameOutAsNull;
        const char* failurePrefix;
        const char* conversionFailed;
    } const texts[] = {
        {info.programName.get(), ", QvGetProgAndPublisherInfo succeeded, programNameCameOut=", "",
         ", QvGetProgAndPublisherInfo succeeded, progNameCameOut_AsNULL", "",
         ", QvGetProgAndPublisherInfo succeeded, but utf16to8 failed on "
         "ProgPubInfo.lpszProgramName, errStr="},
        {info.publisherLink.get(), ", QvGetProgAndPublisherInfo succeeded, publisherLinkCameOut=",
         "WARNING - ", ", QvGetProgAndPublisherInfo succeeded, publisherLinkCameOut_AsNULL",
         "ERROR ",
         ", QvGetProgAndPublisherInfo succeeded, but utf16to8 failed on "
         "ProgPubInfo.lpszPublisherLink, errStr="},
        {info.moreInfoLink.get(), ", QvGetProgAndPublisherInfo succeeded, moreInfoLinkCameOut=",
         "WARNING - ", ", QvGetProgAndPublisherInfo succeeded, moreInfoLinkCameOut_AsNULL",
         "ERROR ",
         ", QvGetProgAndPublisherInfo succeeded, but utf16to8 failed on "
         "ProgPubInfo.lpszMoreInfoLink, result, errStr="},
    };
    // A missing text is logged and skipped, so it does not fail the check; a text that is there
    // but cannot be converted does.
    for (const Text& t : texts) {
        if (t.text == nullptr) {
            logLine(t.nullPrefix, t.cameOutAsNull);
            continue;
        }
        QvString utf8;
        QvString conversionError;
        if (!QvUtf16String::ConvertUtf16QvStringToUtf8(t.text, &utf8, &conversionError)) {
            QvString line(t.conversionFailed);
            line.Append(&conversionError);
            logLine(t.failurePrefix, line.GetCStr());
            return false;
        }
        QvString line(t.cameOut);
        line.Append(&utf8);
        logLine("", line.GetCStr());
    }

    QvString serialText;
    QvSerialNumberText(signature.serialNumber.data(), signature.serialNumber.size(), &serialText);
    QvString serialLine(", CertFindCertificateInStore succeeded, SerialNum=");
    serialLine.Append(&serialText);
    logLine("", serialLine.GetCStr());
    // Each byte gives two digits, so more than 3 characters means at least two bytes: "0102" is
    // passed on, while a one-byte serial such as "05" leaves serialNumber empty. The verdict does
    // not depend on it.
    if (serialText.GetLength() > 3) {
        serialNumber->Set(&serialText);
    }

    QvString expected;
    ExpectedPublisherName(&expected);
    QvString signer(signature.signerSimpleName.c_str());
    // Both tests must hold, the same length and equal text ignoring case, so the signer's capitals
    // do not matter but an added or missing character does.
    const bool trusted = signer.GetLength() == expected.GetLength() &&
                         QvStricmp(signer.GetCStr(), expected.GetCStr()) == 0;
    logLine("LEAVING ", trusted ? ", finalResult=TRUE" : ", finalResult=FALSE");
    return trusted;
}

bool QvSystem::IsFileValidAndTrusted(const char* fileName) {
    if (fileName == nullptr) {
        return false;
    }
    QvString serialNumber;
    // The serial number serves the log line alone; the caller gets just the verdict.
    const bool verified = QvWin32VerifySignatureOnFile(fileName, &serialNumber);
    QvLogPrintf(
        "QvSystem::IsFileValidAndTrusted (processId=%u) QvWin32VerifySignatureOnFile says "
        "signatureVerified=%s, winSerialNum=%s, for fileName=%s",
        QvPlatformCurrentProcessId(), verified ? "TRUE" : "FALSE",
        serialNumber.GetLength() > 3 ? serialNumber.GetCStr() : "NO_SERIAL_NUM_RETRIEVED",
        fileName);
    return verified;
}
