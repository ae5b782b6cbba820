#include "qvwaitforline.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

std::string QvWaitForWholeLine(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.back() == '\n') {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}
