// QvEx: the one exception type the suite's own code throws.
#pragma once

#include <stdexcept>
#include <string>

class QvEx : public std::runtime_error {
public:
    explicit QvEx(const std::string& message) : std::runtime_error(message) {}

    // The message the exception was made with.
    const char* GetMessage() const { return what(); }
};
