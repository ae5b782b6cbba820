// A sandbox host root for tests: a temporary folder with its own drive table
// and registry, made the process's host root for the sandbox's lifetime.
#pragma once

#include <string>

class QvSandbox {
public:
    QvSandbox();
    ~QvSandbox();
    QvSandbox(const QvSandbox&) = delete;
    QvSandbox& operator=(const QvSandbox&) = delete;

    // The host root folder of this sandbox.
    const std::string& Root() const { return root_; }

private:
    std::string root_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
};
