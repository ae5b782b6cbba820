// A fake background service program, installed as "qvwarden.exe" by tests
// that stop the service. "-stop_service" prints "qvwarden: service stopped"
// and ends with code 0; anything else prints "qvwarden: unknown option" and
// ends with code 1.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-stop_service") == 0) {
        std::puts("qvwarden: service stopped");
        return 0;
    }
    std::puts("qvwarden: unknown option");
    return 1;
}
