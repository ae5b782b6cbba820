// The other programs of a forced scan, played in lockstep (qvlockstepclock.h)
// over the data folder of a sandbox: the upload engine, which stops
// transmitting once it sees its stop flag; the file list creator, which holds
// its lock and stops on its stop request (when it listens); and the
// background service, which starts an urgent scan when asked, one that ends
// scanSteps steps later (never when negative).
//
//   QvFakeScanPrograms programs(sandbox_, true, true, 1);
//   LockstepClock clock;
//   programs.AddTo(&clock);
//   ForcedScanUnderTest();
#pragma once

#include <filesystem>
#include <string>

#include "qvlockstepclock.h"
#include "qvsandbox.h"

class QvFakeScanPrograms {
public:
    static constexpr char kDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

    QvFakeScanPrograms(const QvSandbox& sandbox, bool engineStops, bool scannerStops,
                       int scanSteps)
        : sandbox_(sandbox),
          engineStops_(engineStops),
          scannerStops_(scannerStops),
          scanSteps_(scanSteps) {}

    FakeProgram& Engine() { return engine_; }
    FakeProgram& Scanner() { return scanner_; }
    FakeProgram& Service() { return service_; }
    // The three, in that order.
    void AddTo(LockstepClock* clock) {
        clock->Add(&engine_);
        clock->Add(&scanner_);
        clock->Add(&service_);
    }

private:
    bool Exists(const char* relative) const {
        return std::filesystem::exists(sandbox_.HostPath(kDataDir + std::string(relative)));
    }
    void Remove(const char* relative) const {
        std::filesystem::remove(sandbox_.HostPath(kDataDir + std::string(relative)));
    }
    void Write(const char* relative, const char* text) const {
        sandbox_.WriteFile(kDataDir + std::string(relative), text);
    }

    static constexpr char kOverview[] = "overviewstatus.xml";
    static constexpr char kStop[] = "qvuplink_stop_flag.txt";
    static constexpr char kScannerLock[] = "qvscanners\\qvscanner_hour_lock.lck";
    static constexpr char kScannerStop[] = "qvscanners\\qvscanner_stop_run.txt";
    static constexpr char kUrgentRunning[] = "qvscanners\\urgent_is_still_running_flag.txt";
    static constexpr char kStartUrgent[] = "startqvscanner_urgent_now_flag.txt";

    const QvSandbox& sandbox_;
    const bool engineStops_;
    const bool scannerStops_;
    const int scanSteps_;
    int urgentStepsLeft_ = -1;
    FakeProgram engine_{[this] {
        if (engineStops_ && Exists(kStop)) {
            Write(kOverview, "<o cur_state=\"not_running\" />");
        }
    }};
    FakeProgram scanner_{[this] {
        if (scannerStops_ && Exists(kScannerStop) && urgentStepsLeft_ < 0) {
            Remove(kScannerLock);
        }
        if (urgentStepsLeft_ > 0 && --urgentStepsLeft_ == 0) {
            Remove(kUrgentRunning);
            Remove(kScannerLock);
        }
    }};
    FakeProgram service_{[this] {
        if (Exists(kStartUrgent)) {
            Remove(kStartUrgent);
            Write(kScannerLock, "urgent");
            urgentStepsLeft_ = scanSteps_;
        }
    }};
};
