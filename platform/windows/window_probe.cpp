// Waits up to the given number of seconds for a visible top-level window with the given title
// in the current window station; prints its client size and exits 0, or exits 1 when none
// appears. The Windows checks use it to see a program's window open under wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe <title> <seconds>\n");
        return 64;
    }
    const std::wstring title = argv[1];
    const int seconds = _wtoi(argv[2]);
    for (int waited = 0; waited <= seconds * 10; ++waited) {
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window != nullptr && IsWindowVisible(window)) {
            RECT client{};
            GetClientRect(window, &client);
            std::printf("window open: %ld x %ld\n", client.right - client.left, client.bottom - client.top);
            return 0;
        }
        Sleep(100);
    }
    std::printf("no window\n");
    return 1;
}
