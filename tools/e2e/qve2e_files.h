// What the end-to-end tests back up and get back: the bytes of the files
// they write (text that compresses, noise that does not), a file's SHA-1,
// and the files of a restore the local data centre prepares for a computer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvdeployment.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

// Lines of a note, numbered by seed and place: size bytes that compress.
inline std::string QvE2eText(uint64_t seed, size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        bytes += "line " + std::to_string(seed) + "." + std::to_string(bytes.size()) + " of a note\n";
    }
    bytes.resize(size);
    return bytes;
}

// size bytes of noise (a picture's), the same for the same seed.
inline std::string QvE2eNoise(uint64_t seed, size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

inline std::string QvE2eSha1(const std::string& bytes) {
    QvString hex;
    QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &hex);
    return hex.GetCStr();
}

// A host file whole ("" when it cannot be read).
inline std::string QvE2eReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The files of a restore the data centre prepares for the computer hguid
// (for an account it makes), by their Windows path on drive E:; the archive
// is unpacked into a new folder of drive C: named after the restore.
inline std::map<std::string, std::string> QvE2eRestoreFromDataCentre(QvSandbox& sandbox,
                                                                     const QvLocalDcProcess& dataCentre,
                                                                     const char* hguid) {
    namespace fs = std::filesystem;
    QvLocalDcTestClient control(dataCentre.CaFile(), {dataCentre.ConnectToLine()});
    const std::string base = std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/";
    control.Send("POST", base + "accounts",
                 "{\"email\": \"ann@example.com\", \"password\": \"restore words\"}");
    const QvLocalDcTestClient::Reply prepared =
        control.Send("POST", base + "restores",
                     std::string("{\"email\": \"ann@example.com\", \"hguid\": \"") + hguid +
                         "\", \"display_filename\": \"all.zip\"}");
    const size_t at = prepared.body.find("\"rid\": \"");
    if (prepared.status != 200 || at == std::string::npos) {
        ADD_FAILURE() << prepared.status << " " << prepared.body;
        return {};
    }
    const std::string rid = prepared.body.substr(at + 8, prepared.body.find('"', at + 8) - at - 8);
    const std::string zip = "C:\\restore " + rid + ".zip";
    const std::string folder = "C:\\Restored " + rid;
    std::error_code error;
    fs::copy_file(dataCentre.Storage() + "/restores/" + rid + "/archive.zip", sandbox.HostPath(zip), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(QvZip::QvSimpleUnZipToDirChars(zip.c_str(), folder.c_str()));
    std::map<std::string, std::string> files;
    const fs::path root = sandbox.HostPath(folder);
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_regular_file()) {
            std::string relative = fs::relative(entry->path(), root).string();
            std::replace(relative.begin(), relative.end(), '/', '\\');
            files["E:\\" + relative] = QvE2eReadHostFile(entry->path().string());
        }
    }
    return files;
}
