// Stands in for the game in the launcher's tests: writes its working folder, whether it leads its
// own session, and its environment to "record.txt" in the working folder, then exits.
#include <unistd.h>

#include <climits>
#include <cstdio>

extern char** environ;

int main() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return 1;
    }
    FILE* out = std::fopen("record.txt.partial", "w");
    if (out == nullptr) {
        return 1;
    }
    std::fprintf(out, "cwd=%s\nsession_leader=%d\n", cwd, getsid(0) == getpid() ? 1 : 0);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::fprintf(out, "env:%s\n", *entry);
    }
    std::fclose(out);
    return std::rename("record.txt.partial", "record.txt") == 0 ? 0 : 1;
}
