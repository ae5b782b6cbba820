#include "qvsandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

QvSandbox::QvSandbox() {
    const char* previous = std::getenv("QV_HOST_ROOT");
    if (previous != nullptr) {
        hadPreviousRoot_ = true;
        previousRoot_ = previous;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qvsandbox.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make sandbox folder");
    }
    root_ = pattern;
    setenv("QV_HOST_ROOT", root_.c_str(), 1);
}

QvSandbox::~QvSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (hadPreviousRoot_) {
        setenv("QV_HOST_ROOT", previousRoot_.c_str(), 1);
    } else {
        unsetenv("QV_HOST_ROOT");
    }
}
