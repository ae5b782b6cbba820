// qvlocaldc: the local data centre. See localdc_server.h for what it answers.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "localdc_faults.h"
#include "localdc_server.h"
#include "localdc_store.h"
#include "qvheapreuse.h"

namespace {

// Turns the command line into one options object, then prints help, lists a storage folder or runs
// the server until it is told to stop. For a server, main sets up the heap, blocks the stop
// signals, binds, starts a thread that waits for those signals, prints the ready line and blocks
// in Run. The mask must be set before that thread starts, and Bind must succeed before the ready
// line names a port. Exit codes are 0 for success, 1 for a failed listing, bind or run, and 2 for
// a bad command line.
const char kUsage[] =
    "usage: qvlocaldc --storage DIR --certs DIR [--listen ADDRESS] [--port N]\n"
    "                 [--vault-key FILE] [--fault SWITCH]... [--quiet]\n"
    "       qvlocaldc --list STORAGE\n"
    "       qvlocaldc --help\n"
    "\n"
    "The local data centre: an HTTPS server on loopback that answers the suite's\n"
    "requests, checks and stores what it receives.\n"
    "\n"
    "  --storage DIR     where received data is stored (made when missing)\n"
    "  --certs DIR       folder with server.crt and server.key (tools/localdc/make-certs)\n"
    "  --listen ADDRESS  address to listen on (default 127.0.0.1)\n"
    "  --port N          port to listen on (default: an ephemeral port)\n"
    "  --vault-key FILE  RSA private key that opens uploads (default: the\n"
    "                    development data centre's key)\n"
    "  --fault SWITCH    ENDPOINT:KIND[=VALUE][,times=N], KIND one of delay=MS,\n"
    "                    status=CODE, drop, truncate, truncatechunked, badsum, short;\n"
    "                    e.g. api/upload_to_vault:status=503,times=1\n"
    "  --quiet           no line per request on standard error\n"
    "  --list STORAGE    print what the storage holds, one version a line:\n"
    "                    host GUID, upload file id, piece, bytes, data path, done line\n"
    "\n"
    "When ready it prints one line, \"qvlocaldc ready on ADDRESS:PORT\"; it stops\n"
    "cleanly on SIGTERM or SIGINT.\n";

int CommandLineError(const std::string& message) {
    std::fprintf(stderr, "qvlocaldc: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Standard output carries nothing but the listing; an error goes to standard error with exit code
// 1, so a script can read the output without filtering it.
int List(const std::string& storage) {
    std::vector<QvLocalDcListedVersion> versions;
    std::string error;
    if (!ListLocalDcStore(storage, &versions, &error)) {
        std::fprintf(stderr, "qvlocaldc: %s\n", error.c_str());
        return 1;
    }
    std::fputs(FormatLocalDcListing(versions).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QvLocalDcOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // it again as a switch. At the end of the command line it returns false and leaves out
        // unchanged.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--list") {
            if (!value(&text))
                return CommandLineError("--list needs a storage folder");
            // Returns before the check for --storage and --certs, so a listing needs neither;
            // arguments after the folder are not read.
            return List(text);
        } else if (arg == "--storage") {
            if (!value(&options.storage))
                return CommandLineError("--storage needs a folder");
        } else if (arg == "--certs") {
            if (!value(&options.certs))
                return CommandLineError("--certs needs a folder");
        } else if (arg == "--listen") {
            if (!value(&options.listenAddress))
                return CommandLineError("--listen needs an address");
        } else if (arg == "--port") {
            char* end = nullptr;
            if (!value(&text))
                return CommandLineError("--port needs a number");
            long port = std::strtol(text.c_str(), &end, 10);
            // end points at the first character strtol did not use: 8443 leaves the terminator,
            // while 84x3 leaves the x and is refused. A number too large for long comes back
            // clamped and fails the range check.
            if (*end != '\0' || port < 0 || port > 65535)
                return CommandLineError("bad port " + text);
            options.port = static_cast<int>(port);
        } else if (arg == "--vault-key") {
            if (!value(&text))
                return CommandLineError("--vault-key needs a file");
            std::ifstream in(text, std::ios::binary);
            std::stringstream pem;
            pem << in.rdbuf();
            // A file that cannot be opened leaves in failed, but an empty one does not, so the
            // text is checked as well.
            if (!in || pem.str().empty())
                return CommandLineError("cannot read " + text);
            options.vaultKeyPem = pem.str();
        } else if (arg == "--fault") {
            QvLocalDcFault fault;
            std::string error;
            if (!value(&text))
                return CommandLineError("--fault needs a switch");
            if (!ParseLocalDcFault(text, &fault, &error))
                return CommandLineError(error);
            options.faults.push_back(fault);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return CommandLineError("unknown argument " + arg);
        }
    }
    if (options.storage.empty() || options.certs.empty()) {
        return CommandLineError("--storage and --certs are required");
    }

    // Request bodies of many megabytes come and go all the time: keep them in
    // the heap for reuse instead of mapping fresh, zero-filled pages for each,
    // and that heap on huge pages. One heap for every thread: a thread's own
    // heap would take its pages one by one again.
    QvKeepLargeHeapBlocks(32 * 1024 * 1024, 512 * 1024 * 1024);
    QvUseOneHeapForAllThreads();
    QvBackHeapWithHugePages(512 * 1024 * 1024);

    // Signals go to one waiting thread, never into the middle of a request;
    // a peer that hangs up must not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads started later inherit this mask. A stop signal that arrives before the waiter
    // reaches sigwait stays pending and is taken there instead of killing the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    QvLocalDcServer server(options);
    std::string error;
    if (!server.Bind(&error)) {
        std::fprintf(stderr, "qvlocaldc: %s\n", error.c_str());
        return 1;
    }
    std::thread waiter([&] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        server.Stop();
    });
    std::printf("qvlocaldc ready on %s:%d\n", options.listenAddress.c_str(), server.Port());
    // Standard output is fully buffered on a pipe: without the flush, QvLocalDcProcess::Start
    // would keep waiting for this line, from which it reads the port after the last colon.
    std::fflush(stdout);

    bool served = server.Run();
    // Run can also end without a signal (a listening error): wake the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The waiter uses server and stopSignals by reference, so it must end before main returns.
    // After a listening error it calls Stop when Run has already returned.
    waiter.join();
    std::fprintf(stderr, "qvlocaldc: stopped\n");
    return served ? 0 : 1;
}
