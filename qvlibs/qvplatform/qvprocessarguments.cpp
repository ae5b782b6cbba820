/*
 * Gives a program its arguments at start-up and turns its first argument into the path the suite
 * uses. The arguments come from argv or, if the environment names a pipe, from the payload in it,
 * which is accepted only when argv is its beginning. The variable is parsed, then removed, then
 * the pipe is drained and closed, and only then is the payload decoded and compared.
 */
#include "qvprocessarguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qvpaths.h"
#include "qvprocessprivate.h"

// The note by which a parent recognises a program that reads its private
// command line (qvprocessprivate.h). It lives in this file so that exactly
// the programs that link the reader carry it.
asm(R"(
    .pushsection .note.quorvane.commandline, "a", @note
    .balign 4
    .long 9
    .long 4
    .long 0x5156
    .asciz "Quorvane"
    .balign 4
    .long 1
    .popsection
)");

namespace qvhost {

namespace {

// The descriptor the variable names; -1 unless it is a plain number.
int DescriptorOfVariable(const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // strtol alone would give 0 for both "" and "0x3"; the checks of end refuse them.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1024) {
        return -1;
    }
    return static_cast<int>(value);
}

bool ReadPipeToEnd(int fd, std::string* payload) {
    struct stat facts;
    // Anything but a pipe is refused before a byte is read from it.
    if (fstat(fd, &facts) != 0 || !S_ISFIFO(facts.st_mode)) {
        return false;
    }
    char chunk[16384];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        payload->append(chunk, static_cast<size_t>(got));
        // Checked after each chunk, so the payload passes the limit by less than one chunk before
        // reading stops.
        if (payload->size() > kQvPrivateCommandLineMaxBytes) {
            return false;
        }
    }
}

}  // namespace

bool ReadProgramArguments(int argc, char** argv, std::vector<std::string>* arguments) {
    arguments->assign(argv, argv + argc);
    const char* variable = std::getenv(kQvPrivateCommandLineVariable);
    if (variable == nullptr) {
        return true;
    }
    int fd = DescriptorOfVariable(variable);
    // The text of the variable may not be used after this, so the number is taken from it first.
    unsetenv(kQvPrivateCommandLineVariable);
    std::string payload;
    bool read = fd >= 0 && ReadPipeToEnd(fd, &payload);
    if (fd >= 0) {
        close(fd);
    }
    std::vector<std::string> whole;
    // A list shorter than argv cannot begin with it; refusing it here also keeps whole[i] in range
    // below.
    if (!read || !DecodePrivateCommandLine(payload, &whole) || whole.size() < arguments->size()) {
        arguments->clear();
        return false;
    }
    for (size_t i = 0; i < arguments->size(); ++i) {
        if (whole[i] != (*arguments)[i]) {
            arguments->clear();
            return false;
        }
    }
    *arguments = std::move(whole);
    return true;
}

std::string ProgramPathOfArgument(const std::string& argument0) {
    if (argument0.empty()) {
        return argument0;
    }
    std::string hostPath = argument0;
    if (hostPath[0] != '/') {
        char folder[4096];
        if (getcwd(folder, sizeof folder) == nullptr) {
            return argument0;
        }
        hostPath = std::string(folder) + "/" + hostPath;
    }
    std::string windowsPath;
    return HostPathToWindows(hostPath, &windowsPath) ? windowsPath : argument0;
}

}  // namespace qvhost
