// Stands in for the notification area: a window of the class Shell_NotifyIconW hands icons
// to, made after the desktop's own so that it is found first. Each request is printed as
// "add|modify|delete|other WINDOW ID" and answered as done; stdin closing ends the probe.
//
//     tray_probe.exe   (prints "ready" once it listens)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>

namespace {

DWORD main_thread = 0;

const char* kind(ULONG_PTR message) {
    switch (message) {
        case NIM_ADD: return "add";
        case NIM_MODIFY: return "modify";
        case NIM_DELETE: return "delete";
        default: return "other";
    }
}

LRESULT CALLBACK tray_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // Wine's shell hands the icon's owner window and id first, as 32-bit values.
        if (data && data->lpData && data->cbData >= 2 * sizeof(UINT)) {
            const auto* fields = static_cast<const UINT*>(data->lpData);
            std::printf("%s %u %u\n", kind(data->dwData), fields[0], fields[1]);
            std::fflush(stdout);
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain() {
    main_thread = GetCurrentThreadId();
    WNDCLASSW tray_class{};
    tray_class.lpfnWndProc = tray_proc;
    tray_class.hInstance = GetModuleHandleW(nullptr);
    tray_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&tray_class);
    HWND tray = CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!tray) return std::fprintf(stderr, "no window\n"), 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread([] {
        while (std::getchar() != EOF) {
        }
        PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    DestroyWindow(tray);
    return 0;
}
