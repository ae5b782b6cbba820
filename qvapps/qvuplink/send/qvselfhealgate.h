// The seven-hour self-heal gate of a backup pass: after every successful
// interim push of the done file and at the end of every todo file the pass
// lets the done files' self-heal (which compares them with the data
// centre's file check and repairs them) run, at most once in seven hours.
// When the self-heal changed a done file, everything the pass holds in
// memory about the done files is out of date: the pass ends at once.
//
// Main thread only.
#pragma once

class QvLockHandle;
class QvString;
struct QvPushKeys;

// The self-heal of the done files as the gate runs it.
class QvSelfHealServices {
public:
    virtual ~QvSelfHealServices() = default;
    // Whether the last recorded self-heal lies within seven hours of now.
    virtual bool SelfHealingHasBeenRunInLast7Hours() = 0;
    // Pushes every locally changed done file not yet sent; false when a
    // push failed.
    virtual bool SendLocallyModifiedDoneFiles(const QvString* hguid, const QvPushKeys* keys,
                                              QvLockHandle* lock);
    // Compares the done files with the data centre's file check and repairs
    // them; true when it changed a done file.
    virtual bool SelfHealQvDoneFiles(const QvString* hguid, const QvPushKeys* keys,
                                     QvLockHandle* lock) = 0;
    // Records now as the time of the last self-heal.
    virtual void WriteSelfHealingLastRunTime() = 0;
};

// Installs the self-heal the gate runs (null: none, then the gate runs
// nothing and logs so); returns the one replaced. The caller keeps it alive
// while installed.
QvSelfHealServices* QvSetSelfHealServices(QvSelfHealServices* services);

// The done files' self-heal itself (donefiles/qvselfheal.h), with its
// seven-hour marker "qvreports\qvstat_lastcheck_selfheal.dat".
class QvDoneFilesSelfHeal final : public QvSelfHealServices {
public:
    bool SelfHealingHasBeenRunInLast7Hours() override;
    bool SelfHealQvDoneFiles(const QvString* hguid, const QvPushKeys* keys,
                             QvLockHandle* lock) override;
    void WriteSelfHealingLastRunTime() override;
};

// Installs a self-heal for its own life and then puts back the one it
// replaced.
class QvSelfHealServicesScope {
public:
    explicit QvSelfHealServicesScope(QvSelfHealServices* services)
        : previous_(QvSetSelfHealServices(services)) {}
    ~QvSelfHealServicesScope() { QvSetSelfHealServices(previous_); }
    QvSelfHealServicesScope(const QvSelfHealServicesScope&) = delete;
    QvSelfHealServicesScope& operator=(const QvSelfHealServicesScope&) = delete;

private:
    QvSelfHealServices* previous_;
};

// The gate. callerTag names the caller in its log lines. Once a self-heal
// ran in this process, the seven-hour rule is asked at most once an hour.
// The time of a self-heal is recorded as soon as it ran, whatever it did.
// Does not return when the self-heal changed a done file: the pass ends with
// the event "SELF_HEAL_INTERRUPTED_BACKUP" (exit code 0).
void CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(const char* callerTag,
                                                                       const QvString* hguid,
                                                                       const QvPushKeys* keys,
                                                                       QvLockHandle* lock);

// Forgets the gate's process-wide state, as at process start.
void ForgetSelfHealGateStateForTesting();
