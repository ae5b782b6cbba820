// Test support for the bucket tools: FastFlat lines composed field by field.
#pragma once

#include <string>

// An 83-character file id that ends with the digit.
inline std::string R7TestFileId(int n) {
    std::string id = "4_z0123456789abcdef01234567_f" + std::string(40, '0') + std::to_string(n);
    id.resize(83, 'x');
    return id;
}

// A simple FastFlat line (without its line feed).
inline std::string R7SimpleLine(char action, const std::string& hints, const std::string& time,
                                const std::string& fileId, const std::string& lastModified,
                                const std::string& size, const std::string& name) {
    return std::string("s\t") + action + "\t" + hints + "\t" + time + "\t" + fileId + "\t" +
           lastModified + "\t" + size + "\t" + name;
}
