// Program entry of the game executable.
#include <cstdio>

int main() {
    std::fputs("vantorelium: the front end is not built yet; only the guest runtime foundation exists.\n", stderr);
    return 1;
}
