/*
 * Runs a TLS web server that plays several backup data centre services for tests and can misbehave
 * on demand. Bind loads the keys and stored state, registers the routes and takes the port; Run
 * then serves until Stop is called from another thread. A service request takes its fault plan,
 * has its body read whole, may be held, is answered by a vault, authority or service object, may
 * be delayed, and goes out through Send, which can cut it short. The control routes under /localdc
 * set faults and test data, for loopback callers only. One Impl owns the state that the handlers
 * share across connection threads.
 */
#include "localdc_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "localdc_accounts.h"
#include "localdc_centralauthority.h"
#include "localdc_devkey.h"
#include "localdc_inherit.h"
#include "localdc_installtime.h"
#include "localdc_logupload.h"
#include "localdc_multipart.h"
#include "localdc_qvff.h"
#include "localdc_r7api.h"
#include "localdc_r7buckets.h"
#include "localdc_reply.h"
#include "localdc_restapi.h"
#include "localdc_restore.h"
#include "localdc_service.h"
#include "localdc_signinpage.h"
#include "localdc_store.h"
#include "localdc_updates.h"
#include "localdc_vault.h"

namespace {

// These paths have no leading slash because the same text also names the endpoint to the fault
// switches; the slash is added where the route is registered.
constexpr char kUploadToVault[] = "api/upload_to_vault";
constexpr char kUploadBatchOfFiles[] = "api/upload_batch_of_files";
constexpr char kSpeedTestToVault[] = "api/speed_test_to_vault";
constexpr char kClientVersion[] = "api/clientversion.xml";
// The cast makes the product size_t arithmetic: 2600 * 1024 * 1024 is 2,726,297,600, which is more
// than a 32-bit int holds.
constexpr size_t kMaxBodyBytes = size_t(2600) * 1024 * 1024;
// A connection that sends nothing for this long (a TLS handshake, a request
// head or body that stalls, an idle kept-alive connection) is closed.
constexpr time_t kIdleSeconds = 10;
// Connections served at once; each holds a thread only while it lives.
constexpr size_t kMaxWorkers = 256;
// Where the form's own Content-Type is kept while the body is read raw.
constexpr char kFormContentType[] = "X-Localdc-Form-Content-Type";

// Searching backwards from position 0 can match only at the start, so the first test is a prefix
// test that takes in the whole 127.x.x.x range. The last form is what an IPv6 socket reports for
// an IPv4 client on 127.0.0.1.
bool IsLoopbackPeer(const httplib::Request& req) {
    return req.remote_addr.rfind("127.", 0) == 0 || req.remote_addr == "::1" ||
           req.remote_addr == "::ffff:127.0.0.1";
}

// Ends the connection under the request at once (the "drop" fault).
void DropConnection(const httplib::Request& req) {
    // The socket is shut down in both directions but not closed: httplib still owns the descriptor
    // and closes it when it is done with the connection. Without TLS there is no ssl object, and
    // nothing is done.
    if (req.ssl != nullptr)
        shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

// Gives 0 when the header is absent, as in a chunked request, or does not start with a number. A
// number too large for 64 bits comes back as the largest value, which counts as over the limit.
size_t AnnouncedLength(const httplib::Request& req) {
    std::string value = req.get_header_value("Content-Length");
    return value.empty() ? 0 : std::strtoull(value.c_str(), nullptr, 10);
}

// Reads the whole request body. False when it did not arrive whole: the
// client went away, it passed the size limit, or the drop fault cut it (and
// with it the connection) once half of the announced body had arrived.
bool ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, bool drop,
              std::string* body) {
    // The announced length is used to get the memory in one step, so that a body of many megabytes
    // is not copied again and again as it grows. Beyond the limit nothing is reserved, whatever
    // the client announced.
    const size_t announced = AnnouncedLength(req);
    if (announced <= kMaxBodyBytes)
        body->reserve(announced);
    bool dropped = false;
    bool complete = reader([&](const char* data, size_t length) {
        body->append(data, length);
        // With 1000 bytes announced, the first piece that brings the body to 500 or more cuts the
        // connection. When no length was announced the threshold is 0, so the first piece does it.
        if (drop && body->size() >= announced / 2) {
            DropConnection(req);
            dropped = true;
            // Returning false makes httplib stop reading, and the reader then reports failure.
            return false;
        }
        // This limit also covers a chunked body, whose size is not known from its head. The body
        // can pass the limit by at most the last piece before reading stops.
        return body->size() <= kMaxBodyBytes;
    });
    return complete && !dropped && body->size() <= kMaxBodyBytes;
}

// Serves each connection on a thread of its own, taking idle threads first
// and starting another when none is idle, so a slow or idle client never
// holds up the others (a fixed pool of eight was stalled by eight idle
// connections).
class QvLocalDcWorkers : public httplib::TaskQueue {
public:
    // Called by httplib for each accepted connection. The job is queued first, under the lock, so
    // that the comparison below counts it too.
    void enqueue(std::function<void()> job) override {
        // The lock covers the queue, the idle count and the thread list together; a thread that is
        // just going idle either sees the new job or is already counted.
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        // idle_ still includes threads that were notified but have not woken yet, so the queue
        // length is compared with it rather than testing for zero. With 2 idle threads and 2 jobs
        // already waiting for them, a third job makes 3 > 2 and starts a thread. At 256 threads
        // the job stays queued until a running one ends.
        if (jobs_.size() > idle_ && threads_.size() < kMaxWorkers)
            threads_.emplace_back([this] { Work(); });
        else
            wake_.notify_one();
    }

    // Lets the queued jobs finish, then ends every thread.
    void shutdown() override {
        {
            // The flag is set under the mutex so that a worker cannot check it, find it false and
            // fall asleep just after the wake-up below.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The joins run without the mutex, because each worker needs it to finish. The list is
        // read unlocked, so enqueue must not be called any more by now.
        for (std::thread& t : threads_)
            t.join();
    }

private:
    // The body of each worker thread. It holds the mutex except while it waits or runs a job,
    // which keeps idle_ and jobs_ in step.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ++idle_;
            // The condition is checked before sleeping, so a new thread takes the job it was
            // started for without needing a notification.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Waking with an empty queue is possible only when stopping_ is set. While jobs remain
            // the thread goes on taking them, and this is how shutdown drains the queue.
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // A job lasts as long as its connection, so the mutex must be free meanwhile;
            // otherwise no other connection could be queued or served.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    // Grows up to kMaxWorkers and does not shrink: a thread whose job has ended goes back to
    // waiting and is joined in shutdown.
    std::vector<std::thread> threads_;
    // Threads now inside the wait in Work, including those notified but not yet awake. Guarded by
    // mutex_, like the queue and the stop flag.
    size_t idle_ = 0;
    bool stopping_ = false;
};

// Splits a form read raw (ReadFormsRaw) into its parts; false with *detail
// when the body is not a well-formed multipart form.
bool ReadRawForm(const httplib::Request& req, const std::string& body,
                 std::vector<QvLocalDcFormPart>* parts, std::string* detail) {
    // The type is read from the header that CheckHeadBeforeRouting moved it to. A request that was
    // not multipart has no such header and so yields no boundary.
    const std::string boundary = LocalDcMultipartBoundary(req.get_header_value(kFormContentType));
    if (boundary.empty()) {
        *detail = "expected a multipart form";
        return false;
    }
    return ParseLocalDcMultipart(boundary, body, parts, detail);
}

// Fills *upload from a multipart body; false with *detail when the body is
// not a well-formed form or its fields are out of order. Missing fields are
// left for the vault to refuse.
bool ReadUploadForm(const httplib::Request& req, const std::string& body,
                    QvLocalDcSingleUpload* upload, std::string* detail) {
    std::vector<QvLocalDcFormPart> parts;
    // The form is split first and its fields are checked after that; whichever step fails has put
    // its reason in *detail, and *upload is still untouched.
    if (!ReadRawForm(req, body, &parts, detail) ||
        !CheckLocalDcFormFields(
            parts, {{"qv_auth_token"}, {"fguid"}, {"qv_sha1"}, {"qvdata", "qvdataz.zip"}}, false,
            detail)) {
        return false;
    }
    // The has flags let the vault tell a field that was not sent from one that was sent empty.
    for (const QvLocalDcFormPart& part : parts) {
        if (part.name == "qv_auth_token") {
            upload->hasAuthToken = true;
            upload->authToken = part.content;
        } else if (part.name == "fguid") {
            upload->hasFguid = true;
            upload->fguid = part.content;
        } else if (part.name == "qv_sha1") {
            upload->hasSha1 = true;
            upload->sha1 = part.content;
        } else if (part.name == "qvdata") {
            upload->hasQvdata = true;
            upload->qvdata = part.content;
        }
    }
    return true;
}

// The request as the services see it (localdc_service.h).
QvLocalDcRequest ServiceRequest(const httplib::Request& req) {
    QvLocalDcRequest request;
    request.path = req.path;
    // Host names are compared without regard to case, and the port is cut off: "Host.Test:8443"
    // becomes "host.test". Without a colon rfind gives npos, and substr keeps the whole name.
    request.host = QvLocalDcLowerCase(req.get_header_value("Host"));
    request.host = request.host.substr(0, request.host.rfind(':'));
    // Names are lowered so that services can look headers up by one spelling. When a header is
    // repeated, the first one met is kept, since emplace does not replace an existing key.
    for (const auto& [name, value] : req.headers)
        request.headers.emplace(QvLocalDcLowerCase(name), value);
    // A form's Content-Type, moved aside before routing, is its own again.
    auto formType = request.headers.find(QvLocalDcLowerCase(kFormContentType));
    // Services thus see the type the client sent and need not know that forms are read raw.
    if (formType != request.headers.end())
        request.headers["content-type"] = formType->second;
    for (const auto& [name, value] : req.params)
        request.query.emplace(name, value);
    return request;
}

}  // namespace

// The services hold pointers to one another inside this object, so it must stay at one address;
// the server class keeps it behind a pointer. Members are built in the order of their declaration,
// not of the initializer list, so a member that a constructor reads must be declared earlier. The
// web server is declared after the services and is therefore destroyed before them.
struct QvLocalDcServer::Impl {
    explicit Impl(QvLocalDcOptions o)
        : options(std::move(o)),
          store(options.storage),
          vault(&store, &decoder),
          authority(&store, &decoder),
          accounts(options.storage),
          buckets(options.storage),
          installTime(&accounts),
          r7api(&accounts, &buckets),
          updates(options.storage),
          restores(options.storage, &accounts),
          logUpload(options.storage),
          signInPage(&accounts),
          restApi(options.storage, &accounts, &store),
          inherit(&accounts, &store) {
        // Both sources are set in the constructor's body because accounts is declared after the
        // decoder and the authority and does not exist yet while those two are built.
        decoder.SetHostKeySource(
            [this](const std::string& hguid) { return accounts.PrivateKeyOfHost(hguid); });
        authority.SetHostLoginSource([this](const std::string& hguid) {
            // A host that belongs to no account gives an empty login, not an error.
            const std::optional<QvLocalDcAccount> owner = accounts.FindByHostGuid(hguid);
            return owner ? owner->email : std::string();
        });
    }

    QvLocalDcOptions options;
    QvLocalDcQvffDecoder decoder;
    QvLocalDcStore store;
    QvLocalDcVault vault;
    // Shared by every kind of route: each service request takes its plan here under its endpoint's
    // name, and the control routes add, release and clear.
    QvLocalDcFaults faults;
    QvLocalDcCentralAuthority authority;
    QvLocalDcAccounts accounts;
    QvLocalDcBuckets buckets;
    QvLocalDcInstallTime installTime;
    QvLocalDcR7Api r7api;
    QvLocalDcUpdates updates;
    QvLocalDcRestores restores;
    QvLocalDcLogUpload logUpload;
    QvLocalDcSignInPage signInPage;
    QvLocalDcRestApi restApi;
    QvLocalDcInherit inherit;
    // Null until Bind has got as far as the certificates; Stop tests for that.
    std::unique_ptr<httplib::SSLServer> server;
    // The port really listened on, 0 before Bind and not positive when listening failed.
    int port = 0;
    // The delay fault waits here, so stopping the server ends it at once.
    std::mutex stopMutex;
    // Wakes the requests sleeping in Delay when stopping is set.
    std::condition_variable stopWake;
    // Guarded by stopMutex. It does not go back to false, so a stopped server object is not meant
    // to be run again.
    bool stopping = false;
    // Atomic because Run sets it on its own thread while Stop polls it from another.
    std::atomic<bool> runEnded{false};

    // Waits out the delay, or returns early once the server stops. The caller is not told which of
    // the two happened and sends its answer either way. With 0 it returns at once, and a wake-up
    // without a stop does not end the wait.
    void Delay(int milliseconds) {
        std::unique_lock<std::mutex> lock(stopMutex);
        stopWake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return stopping; });
    }

    // The hold switch: the request, its body arrived, waits before it is
    // looked at until the test releases it (or its time runs out). False
    // when the server stops meanwhile: the request is then not handled (a
    // test that let its client give up on it never sees it stored).
    bool Hold(const std::string& endpoint, const QvLocalDcFaultPlan& plan) {
        // Without a hold the stop flag is not looked at, so a request that is already here is
        // still handled while the server stops.
        if (plan.holdMs <= 0)
            return true;
        // Running out of time is only reported; the request then goes on as if it had been
        // released.
        if (!faults.Hold(endpoint, plan.holdMs)) {
            std::fprintf(stderr, "qvlocaldc: a request of %s was held %d ms and no release came\n",
                         endpoint.c_str(), plan.holdMs);
        }
        // Stop sets the flag before it ends the holds. A request let go by the stop therefore
        // finds stopping true here and is turned away; in the other order it could slip through
        // and be stored.
        std::lock_guard<std::mutex> lock(stopMutex);
        return !stopping;
    }

    static QvLocalDcAnswer StoppingAnswer() {
        QvLocalDcAnswer answer;
        answer.status = 503;
        answer.body = QvLocalDcXmlElement("reply")
                          .Add("result", "false")
                          .Add("reason", "stopping")
                          .Text();
        return answer;
    }

    // Sends the answer; the truncate faults send the first half of it and
    // then close the connection, either although the reply announced its
    // full length or in the middle of a chunked reply; the short fault sends
    // the first half as the whole reply.
    // The body is moved, never copied: a restore archive's range may be
    // hundreds of megabytes.
    static void Send(httplib::Response& res, QvLocalDcAnswer answer,
                     const QvLocalDcFaultPlan& plan) {
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            res.set_header(name, value);
        if (plan.truncateChunked || plan.truncate) {
            // httplib calls the provider after the handler has returned, and the provider must be
            // copyable, so the body lives in a shared pointer that the lambdas keep alive.
            auto body = std::make_shared<std::string>(std::move(answer.body));
            // A body of 1000 bytes is sent as 500 on the first call, at offset 0. The next call
            // comes with offset 500 and returns false, which makes httplib give up the reply and
            // close the connection.
            auto firstHalfOnly = [body](size_t offset, httplib::DataSink& sink) {
                if (offset == 0)
                    sink.write(body->data(), body->size() / 2);
                return offset == 0;
            };
            if (plan.truncateChunked) {
                // A chunked reply announces no length, so the client notices the cut by the
                // missing final chunk.
                res.set_chunked_content_provider(
                    answer.contentType.c_str(),
                    [firstHalfOnly](size_t offset, httplib::DataSink& sink) {
                        return firstHalfOnly(offset, sink);
                    });
            } else {
                // The full size is announced although only half will follow, so the client is left
                // waiting for the rest when the connection closes.
                res.set_content_provider(
                    body->size(), answer.contentType.c_str(),
                    [firstHalfOnly](size_t offset, size_t, httplib::DataSink& sink) {
                        return firstHalfOnly(offset, sink);
                    });
            }
            return;
        }
        // httplib takes the length from the body it is given, so this reply looks complete: 1001
        // bytes become a well-formed reply of 500.
        if (plan.shortBody)
            answer.body.resize(answer.body.size() / 2);
        // Assigning the body directly is what allows the move; the content type must then be set
        // by hand.
        res.body = std::move(answer.body);
        res.set_header("Content-Type", answer.contentType);
    }

    static QvLocalDcAnswer IncompleteBodyAnswer() {
        QvLocalDcAnswer answer;
        answer.status = 400;
        answer.body = QvLocalDcXmlElement("vault_reply")
                          .Add("result", "false")
                          .Add("reason", "incomplete_body")
                          .Add("detail", "the request body did not arrive whole")
                          .Text();
        return answer;
    }

    // Takes the place of the service's own answer when the plan sets a status. A status of 503
    // gives the reason "fault_status_503", by which a test can tell it from a real refusal.
    static QvLocalDcAnswer FaultStatusAnswer(int status) {
        QvLocalDcAnswer answer;
        answer.status = status;
        answer.body = QvLocalDcXmlElement("vault_reply")
                          .Add("result", "false")
                          .Add("reason", "fault_status_" + std::to_string(status))
                          .Text();
        return answer;
    }

    // Before any route reads a body: a body announced beyond the limit is
    // refused at once, with "Connection: close", not after httplib has waited
    // for all of it (bytes of it that still come read as a bad request, which
    // ends the connection).
    //
    // httplib parses every multipart body itself, slowly for bodies of many
    // megabytes; forms are read raw instead and split in place
    // (localdc_multipart.h). Before routing, their Content-Type moves aside so
    // httplib sees an opaque body. (The request object httplib hands to this
    // hook is its own, non-const one.)
    static void CheckHeadBeforeRouting(httplib::Server* server) {
        server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            // A chunked body announces nothing and passes here; its size is checked while ReadBody
            // collects it.
            if (AnnouncedLength(req) > kMaxBodyBytes) {
                res.status = 413;
                res.set_header("Connection", "close");
                res.set_content(QvLocalDcXmlElement("vault_reply")
                                    .Add("result", "false")
                                    .Add("reason", "body_too_large")
                                    .Add("detail", "the announced body is larger than " +
                                                       std::to_string(kMaxBodyBytes) + " bytes")
                                    .Text(),
                                "text/xml");
                // Handled ends the matter before routing: no route handler runs and no fault plan
                // is taken for this request.
                return httplib::Server::HandlerResponse::Handled;
            }
            // Only the comparison is done in lower case. The value moved aside keeps its own
            // spelling, because the boundary in it is case-sensitive.
            if (QvLocalDcLowerCase(req.get_header_value("Content-Type"))
                    .starts_with("multipart/form-data")) {
                auto& request = const_cast<httplib::Request&>(req);
                auto type = request.headers.find("Content-Type");
                if (type != request.headers.end()) {
                    request.headers.emplace(kFormContentType, type->second);
                    request.headers.erase(type);
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    // Registers the two single-file uploads and the batch upload. The steps in each handler follow
    // a fixed order: plan, body, hold, work, delay, send.
    void AddVaultRoutes() {
        // The hook is set on the server as a whole, so it runs for the routes added later too.
        CheckHeadBeforeRouting(server.get());
        // Builds the handler for one endpoint; keep is what tells an upload from a speed test when
        // the vault is called. The endpoint pointer may be captured as it is, since it points to a
        // constant that lives as long as the program.
        auto single = [this](const char* endpoint, bool keep) {
            return [this, endpoint, keep](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
                // The plan is taken before the body is read, because the drop fault has to act
                // during the reading.
                QvLocalDcFaultPlan plan = faults.TakePlan(endpoint);
                std::string body;
                // The early refusals go out with a default plan instead of the one taken, so the
                // truncate and short switches do not act on them.
                if (!ReadBody(req, reader, plan.drop, &body))
                    return Send(res, IncompleteBodyAnswer(), {});
                if (!Hold(endpoint, plan))
                    return Send(res, StoppingAnswer(), {});
                QvLocalDcSingleUpload upload;
                QvLocalDcAnswer answer;
                std::string detail;
                // A status fault comes before the form is even split, so nothing reaches the
                // vault, though the client has sent its whole body.
                if (plan.status != 0) {
                    answer = FaultStatusAnswer(plan.status);
                } else if (!ReadUploadForm(req, body, &upload, &detail)) {
                    answer.status = 400;
                    answer.body = QvLocalDcXmlElement("vault_reply")
                                      .Add("result", "false")
                                      .Add("reason", "bad_form")
                                      .Add("detail", detail)
                                      .Text();
                } else {
                    answer = vault.UploadOne(upload, keep, plan.badChecksum);
                }
                // The delay comes after the vault has done its work: a client that loses patience
                // here may find its upload stored all the same. The hold above waits before that
                // work instead.
                Delay(plan.delayMs);
                Send(res, std::move(answer), plan);
            };
        };
        server->Post(std::string("/") + kUploadToVault, single(kUploadToVault, true));
        server->Post(std::string("/") + kSpeedTestToVault, single(kSpeedTestToVault, false));
        server->Post(std::string("/") + kUploadBatchOfFiles,
                     [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
                         // Runs the same steps as the single uploads, but the body is not a form:
                         // the vault gets the raw bytes, and the login comes from the
                         // Authorization header.
                         QvLocalDcFaultPlan plan = faults.TakePlan(kUploadBatchOfFiles);
                         std::string body;
                         if (!ReadBody(req, reader, plan.drop, &body))
                             return Send(res, IncompleteBodyAnswer(), {});
                         if (!Hold(kUploadBatchOfFiles, plan))
                             return Send(res, StoppingAnswer(), {});
                         QvLocalDcAnswer answer =
                             plan.status != 0
                                 ? FaultStatusAnswer(plan.status)
                                 : vault.UploadBatch(req.get_header_value("Authorization"),
                                                     reinterpret_cast<const uint8_t*>(body.data()),
                                                     body.size(), plan.badChecksum);
                         Delay(plan.delayMs);
                         Send(res, std::move(answer), plan);
                     });
    }

    void AddCentralAuthorityRoutes() {
        // A GET has no body to read here, so the drop switch has no effect on it; the other faults
        // work as elsewhere.
        server->Get(std::string("/") + kClientVersion,
                    [this](const httplib::Request&, httplib::Response& res) {
                        QvLocalDcFaultPlan plan = faults.TakePlan(kClientVersion);
                        if (!Hold(kClientVersion, plan))
                            return Send(res, StoppingAnswer(), {});
                        QvLocalDcAnswer answer = plan.status != 0 ? FaultStatusAnswer(plan.status)
                                                                  : authority.ClientVersionFile();
                        Delay(plan.delayMs);
                        Send(res, std::move(answer), plan);
                    });
        for (const std::string& path : QvLocalDcCentralAuthority::FormPosts()) {
            // The path is captured by copy, because the loop's reference is gone by the time a
            // request comes. It serves three ends: the route, the fault endpoint and the choice of
            // reply in authority.Post.
            server->Post("/" + path,
                         [this, path](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
                             QvLocalDcFaultPlan plan = faults.TakePlan(path);
                             std::string body;
                             if (!ReadBody(req, reader, plan.drop, &body))
                                 return Send(res, IncompleteBodyAnswer(), {});
                             if (!Hold(path, plan))
                                 return Send(res, StoppingAnswer(), {});
                             std::vector<QvLocalDcFormPart> parts;
                             std::string detail;
                             QvLocalDcAnswer answer;
                             if (plan.status != 0) {
                                 // As with the vault, a status fault answers before the form is
                                 // split, so the authority does not see the request.
                                 answer = FaultStatusAnswer(plan.status);
                             } else if (!ReadRawForm(req, body, &parts, &detail)) {
                                 answer.status = 400;
                                 answer.body = QvLocalDcXmlElement("reply")
                                                   .Add("result", "false")
                                                   .Add("reason", "bad_form")
                                                   .Add("detail", detail)
                                                   .Text();
                             } else {
                                 answer = authority.Post(path, parts);
                             }
                             Delay(plan.delayMs);
                             Send(res, std::move(answer), plan);
                         });
        }
    }

    // Serves a request of a service's route: reads the body whole, applies the
    // fault switches of the route's endpoint, answers.
    void ServeRoute(const QvLocalDcRoute& route, const httplib::Request& req,
                    httplib::Response& res, const httplib::ContentReader* reader) {
        QvLocalDcFaultPlan plan = faults.TakePlan(route.faultEndpoint);
        QvLocalDcRequest request = ServiceRequest(req);
        if (reader != nullptr && !ReadBody(req, *reader, plan.drop, &request.body))
            return Send(res, IncompleteBodyAnswer(), {});
        if (!Hold(route.faultEndpoint, plan))
            return Send(res, StoppingAnswer(), {});
        // These three faults change what a reply says rather than how it is sent, so they are
        // handed to the service's handler to act on.
        request.badChecksumFault = plan.badChecksum;
        request.shortFileIdFault = plan.shortFileId;
        request.sameCursorFault = plan.sameCursor;
        QvLocalDcAnswer answer;
        if (plan.status != 0) {
            answer = FaultStatusAnswer(plan.status);
        } else {
            // An exception from a handler becomes a 500 answer that names its cause, so a test
            // sees the reason in the reply. The delay and the send faults still apply to it.
            try {
                answer = route.handler(request);
            } catch (const std::exception& e) {
                answer.status = 500;
                answer.body = QvLocalDcXmlElement("reply")
                                  .Add("result", "false")
                                  .Add("reason", "internal_error")
                                  .Add("detail", e.what())
                                  .Text();
            }
        }
        Delay(plan.delayMs);
        Send(res, std::move(answer), plan);
    }

    void AddServiceRoutes(std::vector<QvLocalDcRoute> routes) {
        for (QvLocalDcRoute& r : routes) {
            // httplib stores and copies its handlers, so the route sits in a shared pointer that
            // lives as long as a handler refers to it. It is const because several connection
            // threads may use it at once.
            auto route = std::make_shared<const QvLocalDcRoute>(std::move(r));
            if (route->method == "GET") {
                server->Get(route->pathPattern,
                            [this, route](const httplib::Request& req, httplib::Response& res) {
                                ServeRoute(*route, req, res, nullptr);
                            });
            } else {
                // The third parameter selects httplib's form of handler that reads the body
                // itself, which lets ServeRoute apply the size limit and the drop fault.
                auto serve = [this, route](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
                    ServeRoute(*route, req, res, &reader);
                };
                // A route with a method other than GET or PUT is registered as POST.
                if (route->method == "PUT")
                    server->Put(route->pathPattern, serve);
                else
                    server->Post(route->pathPattern, serve);
            }
        }
    }

    // Registers the routes by which a test steers the server. None of them takes a fault plan, so
    // faults can still be listed, released and cleared while they make the other routes fail or
    // wait.
    void AddControlRoutes() {
        auto json = [](httplib::Response& res, int status, const std::string& body) {
            res.status = status;
            res.set_content(body + "\n", "application/json");
        };
        // Returns true when it has already written the 403 answer, and the caller must then return
        // without touching the response. The peer is checked on each request because the server
        // may be listening on more than loopback.
        auto refuseRemote = [json](const httplib::Request& req, httplib::Response& res) {
            if (IsLoopbackPeer(req))
                return false;
            json(res, 403,
                 QvLocalDcJsonObject().Add("result", false).Add("reason", "loopback_only").Text());
            return true;
        };
        server->Get("/localdc/status", [this, json, refuseRemote](const httplib::Request& req,
                                                                  httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            json(res, 200,
                 QvLocalDcJsonObject()
                     .Add("ready", true)
                     .Add("port", port)
                     .Add("storage", options.storage)
                     .AddJson("faults", faults.DescribeJson())
                     .AddJson("held", faults.DescribeHeldJson())
                     .Add("heldTooLong", faults.HeldTooLong())
                     .Text());
        });
        // The requests the hold switch keeps go on (localdc_faults.h).
        server->Post("/localdc/release", [this, json, refuseRemote](const httplib::Request& req,
                                                                    httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            // The endpoint comes from the request's parameters and is empty when not given. The
            // count in the reply lets a test check that a request really was being held.
            const int released = faults.Release(req.get_param_value("endpoint"));
            json(res, 200,
                 QvLocalDcJsonObject().Add("result", true).Add("released", released).Text());
        });
        server->Post("/localdc/inherit", [this, json, refuseRemote](const httplib::Request& req,
                                                                    httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            std::string error;
            if (!inherit.Configure(req.body, &error)) {
                json(res, 400,
                     QvLocalDcJsonObject().Add("result", false).Add("reason", error).Text());
                return;
            }
            json(res, 200, QvLocalDcJsonObject().Add("result", true).Text());
        });
        server->Post("/localdc/faults", [this, json, refuseRemote](const httplib::Request& req,
                                                                   httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            // The lines are all parsed before the first fault is added, so a body with a bad third
            // line leaves the faults as they were instead of adding the first two.
            std::vector<QvLocalDcFault> parsed;
            std::istringstream lines(req.body);
            std::string line;
            while (std::getline(lines, line)) {
                // getline splits at the line feed only, so a body with Windows line ends leaves a
                // carriage return on each line.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // Blank lines are skipped; an empty body adds nothing and is answered with the
                // current faults.
                if (line.empty())
                    continue;
                QvLocalDcFault fault;
                std::string error;
                if (!ParseLocalDcFault(line, &fault, &error)) {
                    json(res, 400,
                         QvLocalDcJsonObject().Add("result", false).Add("reason", error).Text());
                    return;
                }
                parsed.push_back(fault);
            }
            for (const QvLocalDcFault& fault : parsed)
                faults.Add(fault);
            json(res, 200,
                 QvLocalDcJsonObject()
                     .Add("result", true)
                     .AddJson("faults", faults.DescribeJson())
                     .Text());
        });
        server->Post(
            "/localdc/clientversion",
            [this, json, refuseRemote](const httplib::Request& req, httplib::Response& res) {
                if (refuseRemote(req, res))
                    return;
                authority.SetClientVersionFile(req.body);
                json(res, 200, QvLocalDcJsonObject().Add("result", true).Text());
            });
        server->Post("/localdc/hostinfo", [this, json, refuseRemote](const httplib::Request& req,
                                                                     httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            std::string error;
            // On refusal the authority's own reason is passed back with status 400.
            if (!authority.SetHostInfoAttributes(req.body, &error)) {
                json(res, 400,
                     QvLocalDcJsonObject().Add("result", false).Add("reason", error).Text());
                return;
            }
            json(res, 200, QvLocalDcJsonObject().Add("result", true).Text());
        });
        server->Post("/localdc/filecheck", [this, json, refuseRemote](const httplib::Request& req,
                                                                      httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            authority.SetFileCheckInstructions(req.body);
            json(res, 200, QvLocalDcJsonObject().Add("result", true).Text());
        });
        // Accounts (localdc_accounts.h) and bucket contents made by a test. The
        // body is read raw: httplib would take a large one without a content
        // type for a form and refuse it.
        auto jsonControl = [refuseRemote](auto serve) {
            return [refuseRemote, serve](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
                std::string body;
                // The peer is checked first, so a remote caller is refused before its body is
                // read. The false argument keeps the drop fault out of control requests.
                if (refuseRemote(req, res) || !ReadBody(req, reader, false, &body))
                    return;
                int status = 200;
                std::string answer = serve(body, &status);
                res.status = status;
                res.set_content(answer, "application/json");
            };
        };
        server->Post("/localdc/accounts", jsonControl([this](const std::string& b, int* status) {
                         return accounts.AddFromJson(b, status);
                     }));
        // The sessions forgotten, as after a restart of the data centre.
        server->Post("/localdc/forgetsessions", jsonControl([this](const std::string&, int* status) {
                         accounts.ForgetTokens();
                         *status = 200;
                         return QvLocalDcJsonObject().Add("result", true).Text();
                     }));
        server->Post("/localdc/r7files", jsonControl([this](const std::string& b, int* status) {
                         return r7api.AddFilesFromJson(b, status);
                     }));
        server->Post("/localdc/r7pods", jsonControl([this](const std::string& b, int* status) {
                         return r7api.SetUploadPodsFromJson(b, status);
                     }));
        // Restores (localdc_restore.h) and log uploads (localdc_logupload.h)
        // as a test sets them.
        server->Post("/localdc/restores", jsonControl([this](const std::string& b, int* status) {
                         return restores.PrepareFromJson(b, status);
                     }));
        server->Post("/localdc/restoreinfo", jsonControl([this](const std::string& b, int* status) {
                         restores.SetInfoReply(b);
                         *status = 200;
                         return QvLocalDcJsonObject().Add("result", true).Text() + "\n";
                     }));
        server->Post("/localdc/logupload", jsonControl([this](const std::string& b, int* status) {
                         return logUpload.SetBehaviourFromJson(b, status);
                     }));
        // The restore client's REST API (localdc_restapi.h).
        server->Post("/localdc/restapi", jsonControl([this](const std::string& b, int* status) {
                         return restApi.SetBehaviourFromJson(b, status);
                     }));
        // The same path serves both ways: POST sets how the REST API behaves, GET reads back its
        // statistics.
        server->Get("/localdc/restapi", [this, json, refuseRemote](const httplib::Request& req,
                                                                   httplib::Response& res) {
            if (!refuseRemote(req, res))
                json(res, 200, restApi.StatsJson());
        });
        server->Delete("/localdc/faults", [this, json, refuseRemote](const httplib::Request& req,
                                                                     httplib::Response& res) {
            if (refuseRemote(req, res))
                return;
            // The reply lists the faults still set afterwards, so a test can see what the clearing
            // left.
            faults.Clear(req.get_param_value("endpoint"));
            json(res, 200,
                 QvLocalDcJsonObject()
                     .Add("result", true)
                     .AddJson("faults", faults.DescribeJson())
                     .Text());
        });
    }
};

// The options are moved into Impl, and the services are built from that copy. No port is opened
// until Bind.
QvLocalDcServer::QvLocalDcServer(QvLocalDcOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it. It does
// not stop the server, so Run must have returned before the object goes.
QvLocalDcServer::~QvLocalDcServer() = default;

// Prepares everything up to the listening socket and must succeed before Run. It gives up at the
// first failure, with the reason in *error. The port is taken last, so a client that can connect
// finds the keys, state and routes in place.
bool QvLocalDcServer::Bind(std::string* error) {
    Impl& d = *impl_;
    // A key given in the options wins; the built-in development key is used when none is given.
    std::string keyPem =
        d.options.vaultKeyPem.empty() ? QvLocalDcDevelopmentPrivateKeyPem() : d.options.vaultKeyPem;
    if (!d.decoder.LoadPrivateKey(keyPem, error))
        return false;
    std::error_code ec;
    // The error_code form reports failure instead of throwing, and a folder that already exists is
    // not an error. It must run before the stored state is loaded from that folder.
    std::filesystem::create_directories(d.options.storage, ec);
    if (ec) {
        *error = "cannot make the storage folder " + d.options.storage + ": " + ec.message();
        return false;
    }
    const std::string cert = d.options.certs + "/server.crt";
    const std::string key = d.options.certs + "/server.key";
    d.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // The constructor loads the certificate and key but cannot return an error, so the outcome is
    // asked for here.
    if (!d.server->is_valid()) {
        *error = "cannot load " + cert + " and " + key;
        return false;
    }
    // The same limit as in ReadBody, so that bodies httplib reads by itself for the two-argument
    // handlers are bounded too.
    d.server->set_payload_max_length(kMaxBodyBytes);
    d.server->set_tcp_nodelay(true);  // a small reply must not wait for a delayed ACK
    // So high that in practice a kept-alive connection ends by idling, not by the number of its
    // requests.
    d.server->set_keep_alive_max_count(100000);
    d.server->set_keep_alive_timeout(kIdleSeconds);
    d.server->set_read_timeout(kIdleSeconds);
    d.server->set_write_timeout(60);
    // httplib calls this when it starts to listen, and it owns and deletes the queue it gets.
    d.server->new_task_queue = [] { return new QvLocalDcWorkers; };
    for (const QvLocalDcFault& fault : d.options.faults)
        d.faults.Add(fault);
    // The first load that fails skips the others, so *error keeps its reason. Loading before
    // listening means that the first request already sees the state of an earlier run.
    if (!d.accounts.Load(error) || !d.buckets.Load(error) || !d.restores.Load(error))
        return false;
    // httplib uses the first registered pattern that matches a request, so the order matters: a
    // broad pattern in one service would hide a narrower one registered after it for the same
    // method.
    d.AddVaultRoutes();
    d.AddCentralAuthorityRoutes();
    d.AddServiceRoutes(d.installTime.Routes());
    d.AddServiceRoutes(d.r7api.Routes());
    d.AddServiceRoutes(d.updates.Routes());
    d.AddServiceRoutes(d.restores.Routes());
    d.AddServiceRoutes(d.logUpload.Routes());
    d.AddServiceRoutes(d.signInPage.Routes());
    d.AddServiceRoutes(d.restApi.Routes());
    d.AddServiceRoutes(d.inherit.Routes());
    d.AddControlRoutes();
    d.server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib calls this for replies with an error status. A reply that already has its body
        // is kept; an empty one, such as for a path without a route, gets a body made here.
        if (!res.body.empty())
            return;
        res.set_content(QvLocalDcXmlElement("reply")
                            .Add("result", "false")
                            .Add("reason", res.status == 404 ? "unknown_request" : "bad_request")
                            .Text(),
                        "text/xml");
    });
    if (!d.options.quiet) {
        d.server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            // The size in is the announced one, so a chunked request shows 0. A truncated reply
            // also shows 0 out, because its bytes come from a provider and not from res.body.
            std::fprintf(stderr, "qvlocaldc: %s %s %d %zu bytes in, %zu out\n", req.method.c_str(),
                         req.path.c_str(), res.status, static_cast<size_t>(AnnouncedLength(req)),
                         res.body.size());
        });
    }
    // With port 0 the system picks a free one, which Port() then tells. A fixed port is set to -1
    // on failure, so the single test below covers both ways.
    if (d.options.port == 0) {
        d.port = d.server->bind_to_any_port(d.options.listenAddress.c_str());
    } else {
        d.port = d.server->bind_to_port(d.options.listenAddress.c_str(), d.options.port)
                     ? d.options.port
                     : -1;
    }
    if (d.port <= 0) {
        *error =
            "cannot listen on " + d.options.listenAddress + ":" + std::to_string(d.options.port);
        return false;
    }
    return true;
}

// Meaningful once Bind has succeeded; this is how a caller that asked for port 0 learns the real
// one.
int QvLocalDcServer::Port() const {
    return impl_->port;
}

// Blocks the calling thread until the server is stopped or listening fails; false means it failed.
// Setting runEnded afterwards frees a Stop that is still waiting for the server to come up.
bool QvLocalDcServer::Run() {
    const bool served = impl_->server->listen_after_bind();
    impl_->runEnded = true;
    return served;
}

// Called from a thread other than the one in Run. Once Bind has made the server, it returns only
// after Run has begun to listen or has ended, and it does not wait for the open connections to
// finish.
void QvLocalDcServer::Stop() {
    {
        // Changing the flag under the mutex keeps a request in Delay from checking it just before
        // the change and then sleeping through the wake-up.
        std::lock_guard<std::mutex> lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopWake.notify_all();
    // Must come after stopping is set, because Impl::Hold reads that flag as soon as a held
    // request is let go.
    impl_->faults.StopHolding();
    // Without a server, as when Bind failed early, there is nothing to stop.
    if (!impl_->server)
        return;
    // A stop asked before Run has begun to listen would be lost (the server
    // ignores stop() until it runs): wait until it runs, or Run has ended.
    while (!impl_->runEnded) {
        if (impl_->server->is_running()) {
            // Ends the accept loop. Run returns after httplib has shut down the worker queue,
            // which lets the running jobs finish and joins their threads.
            impl_->server->stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
