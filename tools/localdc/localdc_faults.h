// Fault switches, so reliability tests can make the data centre misbehave.
//
// A switch is written "ENDPOINT:KIND[=VALUE][,times=N]":
//   ENDPOINT  a request path without the leading "/" ("api/upload_to_vault"),
//             or "*" for every request but the control requests
//   delay=MS     answer MS milliseconds late
//   status=CODE  answer CODE at once, without looking at or storing the body
//   drop         close the connection when half the request body has arrived
//   truncate     handle the request, then close the connection after half the
//                reply body (the reply announces its full length)
//   truncatechunked  handle the request, then send half the reply body in
//                chunked encoding (no length announced) and close the
//                connection before the last chunk
//   badsum       handle the request, but put a wrong SHA-1 into the reply
//   short        handle the request, then answer only the first half of the
//                reply body, as a whole reply (its length announced as sent)
//   shortid      handle the request, but answer a "fileId" one character
//                short (an upload of the cloud storage API)
//   samecursor   handle the request, but answer as the next cursor the one
//                it was asked from (a listing of the cloud storage API; the
//                page's first entry when it was asked from the start)
//   hold[=MS]    once the body has arrived, keep the request, not yet looked
//                at, until the test releases it (POST /localdc/release),
//                then handle it as it is found then (a session forgotten
//                meanwhile is refused); MS bounds the wait (default 60000),
//                so a release a test forgot holds no client for ever. A
//                request is released by the release only, never by clearing
//                the switch that held it; one held when the server stops is
//                answered 503 and not handled
//   times=N      the switch acts on the next N matching requests, then goes
//                away; without it, it stays until cleared
//   after=K      the first K matching requests pass untouched (and are not
//                counted against times): a long delay after=2 lets a client
//                have two answers and then holds it in its third request
// The options after the kind come in either order ("delay=9000,after=2,times=3").
// Several switches may act on one request (a delay and a status, say).
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

enum class QvLocalDcFaultKind {
    kDelay,
    kStatus,
    kDrop,
    kTruncate,
    kTruncateChunked,
    kBadChecksum,
    kShortBody,
    kShortFileId,
    kSameCursor,
    kHold,
};

struct QvLocalDcFault {
    std::string endpoint;
    QvLocalDcFaultKind kind = QvLocalDcFaultKind::kDelay;
    int value = 0;
    int remaining = -1;  // -1: until cleared
    int passing = 0;     // matching requests still to let pass untouched
};

// What the faults ask of one request.
struct QvLocalDcFaultPlan {
    int delayMs = 0;
    int status = 0;  // 0: none
    bool drop = false;
    bool truncate = false;
    bool truncateChunked = false;
    bool badChecksum = false;
    bool shortBody = false;
    bool shortFileId = false;
    bool sameCursor = false;
    int holdMs = 0;  // 0: none; else the longest the request is held
};

// Parses one switch. False and *error on a malformed one.
bool ParseLocalDcFault(const std::string& switchText, QvLocalDcFault* fault, std::string* error);

// The switches in force. Thread-safe.
class QvLocalDcFaults {
public:
    void Add(const QvLocalDcFault& fault);
    // Removes the switches of one endpoint, or all when endpoint is empty.
    void Clear(const std::string& endpoint);
    // The plan for one request to endpoint; counts one use of every switch
    // that acts on it.
    QvLocalDcFaultPlan TakePlan(const std::string& endpoint);
    // [{"endpoint": ..., "kind": ..., "value": ..., "remaining": ...}, ...]
    std::string DescribeJson() const;

    // Holds one request of endpoint (the hold switch): waits until a
    // Release covers it, holdMs have passed, or StopHolding. True when it
    // was released (or the server stops); false when its time ran out,
    // which is counted.
    bool Hold(const std::string& endpoint, int holdMs);
    // Releases every request held now of the endpoint, or of every endpoint
    // when it is empty; those that arrive later are held again while a
    // switch says so. The number released.
    int Release(const std::string& endpoint);
    // Every held request goes on, and none is held any more (the server
    // stops).
    void StopHolding();
    // {"ENDPOINT": N, ...}: the requests held now, by endpoint.
    std::string DescribeHeldJson() const;
    // The held requests that went on because their time ran out, with no
    // release.
    int HeldTooLong() const;

private:
    mutable std::mutex mutex_;
    std::vector<QvLocalDcFault> faults_;

    struct HeldRequest {
        std::string endpoint;
        bool released = false;
    };
    mutable std::mutex holdMutex_;
    std::condition_variable holdWake_;
    std::list<HeldRequest> held_;
    bool holdStopped_ = false;
    int heldTooLong_ = 0;
};
