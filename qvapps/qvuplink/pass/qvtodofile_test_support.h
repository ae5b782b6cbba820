// Test support: reading a todo file back.
#pragma once

#include <string>
#include <vector>

#include "pass/qvtodofile.h"

// The paths of a todo file's lines, in file order.
inline std::vector<std::string> QvTodoPaths(const std::string& todoText) {
    std::vector<std::string> paths;
    for (size_t start = 0; start < todoText.size();) {
        size_t lf = todoText.find('\n', start);
        std::string line = todoText.substr(start, lf - start);
        paths.push_back(line.substr(line.find('\t', qvtodo::kSizeOffset) + 1));
        start = lf == std::string::npos ? todoText.size() : lf + 1;
    }
    return paths;
}
