// Runs the local data centre as a real child process for tests and
// benchmarks: a certificate authority and server certificate of the build
// tree's own (made once, copied for each start), a storage folder, an
// ephemeral port on 127.0.0.1, and SIGTERM when done. The child ends with
// the process that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class QvLocalDcProcess {
public:
    QvLocalDcProcess() = default;
    ~QvLocalDcProcess();
    QvLocalDcProcess(const QvLocalDcProcess&) = delete;
    QvLocalDcProcess& operator=(const QvLocalDcProcess&) = delete;

    // Fills workDir/certs and makes workDir/storage, starts qvlocaldc
    // with extraArgs and waits for its ready line. False and *error when any
    // step fails. A benchmark may name another build's program.
    bool Start(const std::string& workDir, const std::vector<std::string>& extraArgs,
               std::string* error, const std::string& program = Binary());
    // Sends SIGTERM and waits. True when the program ended with exit code 0.
    bool Stop();

    int Port() const { return port_; }
    const std::string& CaFile() const { return caFile_; }
    const std::string& Storage() const { return storage_; }
    // The server's process id while it runs, else -1.
    pid_t Pid() const { return pid_; }
    // A CURLOPT_CONNECT_TO line that sends every host to this server.
    std::string ConnectToLine() const { return "::127.0.0.1:" + std::to_string(port_); }

    // The program and the certificate script, as built.
    static std::string Binary();
    static std::string MakeCertsScript();

    // Runs argv[0] with the arguments, waits, and gives its standard output
    // and exit code (-1 when it did not end normally). False when it could
    // not be started.
    static bool Run(const std::vector<std::string>& argv, std::string* output, int* exitCode);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string caFile_;
    std::string storage_;
};
