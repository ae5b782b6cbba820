// A fake child program for process tests. The first argument picks what it
// does:
//   args            prints each further argument on a line of its own, in
//                   brackets ("[a b]")
//   write N [TEXT]  writes N bytes of a repeating pattern to standard output,
//                   then TEXT to standard error
//   forever         prints "started", then never ends
//   fds             prints the numbers of its open descriptors above 2
//   exit N          prints "bye" and ends with exit code N
//   protect         protects itself as the suite's programs do at start and
//                   prints "protected" when it took effect
//   showargs FILE   writes its process id into FILE, prints every argument
//                   after the mode in brackets, then waits (up to 60 s) until
//                   FILE is deleted
//   -fetchurltofile URL FILE
//                   stands in for the upload engine's fetch: appends URL as a
//                   line to "fetched.txt" of the host root, then looks up the
//                   first line of "fetch_answers.txt" there ("WORD<tab>TEXT")
//                   whose WORD occurs in URL and writes TEXT as the whole
//                   FILE (a Windows path); TEXT "-" or no such line: no file
// It reads its arguments as the suite's programs do, so a parent starts it
// with a private command line.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvhost.h"
#include "qvpaths.h"
#include "qvprocessarguments.h"
#include "qvshm.h"

int main(int visibleCount, char** visibleArguments) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(visibleCount, visibleArguments, &arguments)) {
        std::fprintf(stderr, "qvfakechild: unreadable private command line\n");
        return 3;
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    int argc = static_cast<int>(pointers.size());
    char** argv = pointers.data();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) {
            std::printf("[%s]\n", argv[i]);
        }
        return 0;
    }
    if (mode == "write" && argc > 2) {
        long count = std::atol(argv[2]);
        std::string block;
        for (int i = 0; i < 4096; ++i) {
            block += static_cast<char>('a' + i % 26);
        }
        while (count > 0) {
            long piece =
                count < static_cast<long>(block.size()) ? count : static_cast<long>(block.size());
            std::fwrite(block.data(), 1, static_cast<size_t>(piece), stdout);
            count -= piece;
        }
        std::fflush(stdout);
        if (argc > 3) {
            std::fputs(argv[3], stderr);
        }
        return 0;
    }
    if (mode == "forever") {
        std::puts("started");
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    }
    if (mode == "fds") {
        DIR* folder = opendir("/proc/self/fd");
        int own = folder != nullptr ? dirfd(folder) : -1;
        while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
            int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
                std::printf("%d\n", fd);
            }
        }
        if (folder != nullptr)
            closedir(folder);
        return 0;
    }
    if (mode == "exit" && argc > 2) {
        std::puts("bye");
        return std::atoi(argv[2]);
    }
    if (mode == "protect") {
        bool before = qvhost::IsThisProcessProtected();
        qvhost::DenyAccessToThisProcess();
        std::printf("%s%s\n", before ? "already " : "",
                    qvhost::IsThisProcessProtected() ? "protected" : "open");
        return 0;
    }
    if (mode == "-fetchurltofile" && argc > 3) {
        const std::string url = argv[2];
        std::ofstream(qvhost::HostRootPath("fetched.txt"), std::ios::app) << url + "\n"
                                                                          << std::flush;
        std::ifstream answers(qvhost::HostRootPath("fetch_answers.txt"));
        for (std::string line; std::getline(answers, line);) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos || url.find(line.substr(0, tab)) == std::string::npos) {
                continue;
            }
            std::string text = line.substr(tab + 1);
            std::string hostPath;
            if (text != "-" && qvhost::WindowsPathToHost(argv[3], &hostPath)) {
                std::ofstream(hostPath + ".part") << text;
                std::rename((hostPath + ".part").c_str(), hostPath.c_str());
            }
            break;
        }
        return 0;
    }
    if (mode == "showargs" && argc > 2) {
        std::ofstream(argv[2]) << getpid() << "\n";
        for (int i = 3; i < argc; ++i) {
            std::printf("[%s]\n", argv[i]);
        }
        std::fflush(stdout);
        for (int i = 0; i < 6000 && access(argv[2], F_OK) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    std::fprintf(stderr, "qvfakechild: unknown mode\n");
    return 2;
}
