// Test support for single sign-on through the engine's real answer server
// and the stand-in browser (testing/children/qvtestbrowser.sh): a clock
// whose sleeps pass for real while those processes work, what the browser
// recorded, and the query parameters of the URL it opened.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvclock.h"
#include "qvsandbox.h"

// A clock for the single sign-on's waits on real processes (the answer
// server starting, the test browser answering): each sleep moves the
// sandbox's clock and passes for real, so a busy machine cannot make those
// processes look absent; once realTimeOver (if given) says that no process
// will answer any more, sleeps cost no real time.
class SignInWaitClock : public qvhost::QvClock {
public:
    explicit SignInWaitClock(qvhost::QvTestClock& inner,
                             std::function<bool()> realTimeOver = nullptr)
        : inner_(inner), realTimeOver_(std::move(realTimeOver)) {
        previous_ = qvhost::SetClock(this);
    }
    ~SignInWaitClock() override { qvhost::SetClock(previous_); }
    int64_t NowGmtMilliseconds() override { return inner_.NowGmtMilliseconds(); }
    int64_t LocalOffsetMilliseconds(int64_t gmt) override {
        return inner_.LocalOffsetMilliseconds(gmt);
    }
    int64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        if (milliseconds > 0 && !(realTimeOver_ && realTimeOver_()))
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    qvhost::QvTestClock& inner_;
    std::function<bool()> realTimeOver_;
    qvhost::QvClock* previous_ = nullptr;
};

// What the stand-in browser left in the host root.
class QvSignInBrowserLog {
protected:
    // The lines the test browser recorded, once it has finished (a real
    // process: waited for).
    static std::vector<std::string> BrowserLines(const QvSandbox& sandbox, size_t atLeast) {
        std::vector<std::string> lines;
        for (int i = 0; i < 2000; ++i) {
            lines.clear();
            std::ifstream in(sandbox.Root() + "/browser.txt");
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= atLeast)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // The value of a query parameter of a URL.
    static std::string Parameter(const std::string& url, const std::string& name) {
        const size_t at = url.find("&" + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 2;
        return url.substr(start, url.find('&', start) - start);
    }
};
