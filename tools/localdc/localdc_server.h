// The local data centre's HTTPS server: routes each request the suite sends
// to the service that answers it, applies the fault switches and offers a
// few control requests on loopback:
//   GET    /localdc/status             {"ready": true, "port": N, "faults": [...]}
//   POST   /localdc/faults             body: one fault switch per line
//   DELETE /localdc/faults[?endpoint=E] clears all switches, or those of E
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "localdc_faults.h"

struct QvLocalDcOptions {
    std::string storage;  // storage folder, made when missing
    std::string certs;    // holds server.crt and server.key
    std::string listenAddress = "127.0.0.1";
    int port = 0;                        // 0: an ephemeral port
    std::string vaultKeyPem;             // empty: the development key
    std::vector<QvLocalDcFault> faults;  // in force from the start
    bool quiet = false;                  // no line per request on stderr
};

class QvLocalDcServer {
public:
    explicit QvLocalDcServer(QvLocalDcOptions options);
    ~QvLocalDcServer();
    QvLocalDcServer(const QvLocalDcServer&) = delete;
    QvLocalDcServer& operator=(const QvLocalDcServer&) = delete;

    // Loads the keys and certificates, makes the storage folder and binds the
    // listening socket. False and *error when any of that fails.
    bool Bind(std::string* error);
    // The bound port (after Bind).
    int Port() const;
    // Serves until Stop. Returns false when serving failed.
    bool Run();
    // Makes Run return; callable from any thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
