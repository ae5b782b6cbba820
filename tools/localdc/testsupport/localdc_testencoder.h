// Test-only reference encoder of the encrypted upload file ("qvff") and of the
// vault batch, written from the byte layout alone, so the data centre's
// decoder can be tested before and apart from the suite's own writer. Also
// builds version-5 done lines with the fields the qvff header copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QvTestDoneLineFields {
    char instruction = '+';  // '+' stored, '=' the same content as a stored copy, '!' a large file
    std::string hostGuid = "HG0123456789abcdefABCDEF";  // 24 characters
    std::string fileId = "0000000000004711";            // 16 digits
    std::string date = "20260305";
    std::string time = "141516";
    std::string cvt = "0000123_0000000_v03";  // vault target id, 19 characters
    std::string eventTime;  // "YYYYMMDDhhmmss"; empty: the upload file id's date and time
    char chunkType = '0';
    std::string chunkSequence = "00000";
    int64_t size = 0;  // the byte count the line declares
    std::string fileName = "C:\\Users\\ann\\report.bin";
    // The file's creation and modification times: 16 hexadecimal digits of
    // GMT milliseconds, or 16 "-".
    std::string created = "0000018e0f0a1b2c";
    std::string modified = "0000018e0f0a1b2c";
};

// A version-5 done line (no line end): fourteen TAB-separated fields whose
// upload file id ("4_h" host "_f" file id "_d" date "_m" time "_" cvt) sits
// at 23 to 105, whose chunk column sits at 128 to 136 and whose byte count
// follows the chunk file id ("-", or "cf" and the file id on a chunk line of
// type "5").
std::string MakeTestDoneLine(const QvTestDoneLineFields& fields);

// The minus line of a file gone from the disk at eventTime
// ("YYYYMMDDhhmmss"): it names no stored copy.
std::string MakeTestMinusLine(const std::string& hostGuid, const std::string& fileId,
                              const std::string& eventTime, const std::string& fileName);

// The upload file id a done line of MakeTestDoneLine carries.
std::string TestUploadFileId(const QvTestDoneLineFields& fields);

struct QvTestQvffInput {
    std::string data;
    std::string doneLine;  // may end in "\n" or "\r\n"
    std::string hostGuid = "HG0123456789abcdefABCDEF";
    bool compress = false;
    std::string resourceFork;      // empty: none
    std::string resourceForkType;  // 8 bytes, or empty for eight NUL bytes
    std::string publicKeyPem;      // empty: the development data centre's key
};

// The qvff of the input; empty on an OpenSSL or zlib failure.
std::string MakeTestQvff(const QvTestQvffInput& input);

// The qvff the suite's own writer makes of data and a done line with the
// development public key (file name "report.bin": compressed when that
// pays); empty when the writer fails.
std::string MakeSuiteQvff(const std::string& data, const std::string& doneLine,
                          const std::string& hostGuid = "HG0123456789abcdefABCDEF");

// The vault batch of the qvffs, whose done lines give each entry's file id.
std::string MakeTestBatch(const std::string& batchFguid, const std::vector<std::string>& qvffs,
                          const std::vector<std::string>& doneLines);
