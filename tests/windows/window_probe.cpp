// Looks at a running program's top-level window from another process, as the tests need:
//
//   window_probe show CLASS        waits for a visible window of CLASS and prints its title
//                                  and client size (the program's own DPI scale applies)
//   window_probe shrink CLASS      asks the window for 100 x 100 and prints the client size
//                                  it keeps (its minimum)
//   window_probe minimize CLASS    minimises the window
//   window_probe restore CLASS     restores it
//   window_probe close CLASS       asks the window to close, as its close box does
//   window_probe dialog TITLE      waits for a dialog window titled TITLE, prints the texts
//                                  of its controls and presses its default button
//   window_probe save TITLE PATH   waits for a file dialog titled TITLE (any title: *), types
//                                  PATH as the file's name and presses OK, as a user saving
//                                  there would
//
// Exit code 0, or 1 with a reason on stderr.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count, nullptr, nullptr);
    return out;
}

std::wstring window_text(HWND window) {
    wchar_t buffer[1024];
    const int length = GetWindowTextW(window, buffer, 1024);
    return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Waits for another process: the deadline only stops a hung run.
HWND wait_for(const wchar_t* window_class, const wchar_t* title) {
    for (int i = 0; i < 600; ++i) {
        HWND window = FindWindowW(window_class, title);
        if (window && IsWindowVisible(window)) return window;
        Sleep(100);
    }
    return nullptr;
}

void print_client(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client=%ldx%ld\n", client.right, client.bottom);
}

int show(const wchar_t* window_class) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    std::printf("title=%s\n", utf8(window_text(window)).c_str());
    print_client(window);
    return 0;
}

int shrink(const wchar_t* window_class) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    print_client(window);
    return 0;
}

// Minimises or restores the window, as its caption buttons do.
int show_as(const wchar_t* window_class, int command) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    ShowWindow(window, command);
    return 0;
}

int close(const wchar_t* window_class) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

// Makes the window the active one and waits until the system says it is, so that keys
// sent next reach it.
int activate(const wchar_t* window_class) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    for (int i = 0; i < 100; ++i) {
        if (GetForegroundWindow() == window) return 0;
        SetForegroundWindow(window);
        Sleep(100);
    }
    return std::fprintf(stderr, "not activated\n"), 1;
}

// Wine does not report changes of the network: the probe posts the program's message for
// one, as its watcher of the system's notification does.
int network_changed(const wchar_t* window_class) {
    HWND window = wait_for(window_class, nullptr);
    if (!window) return std::fprintf(stderr, "no window\n"), 1;
    PostMessageW(window, RegisterWindowMessageW(L"PelvarNetworkChanged"), 0, 0);
    return 0;
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
    const std::wstring text = window_text(child);
    if (!text.empty()) std::printf("text=%s\n", utf8(text).c_str());
    return TRUE;
}

int dialog(const wchar_t* title) {
    HWND window = wait_for(L"#32770", title);
    if (!window) return std::fprintf(stderr, "no dialog\n"), 1;
    EnumChildWindows(window, print_child, 0);
    std::fflush(stdout);
    // The dialog's own loop takes Enter to its default button.
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(window, WM_KEYUP, VK_RETURN, 0);
    return 0;
}

BOOL CALLBACK find_edit(HWND child, LPARAM found) {
    wchar_t name[32];
    GetClassNameW(child, name, 32);
    if (std::wstring(name) == L"Edit" && IsWindowVisible(child) && IsWindowEnabled(child)) {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

int save(const wchar_t* title, const wchar_t* path) {
    HWND window = wait_for(L"#32770", std::wstring(title) == L"*" ? nullptr : title);
    if (!window) return std::fprintf(stderr, "no dialog\n"), 1;
    // The file name box is the dialog's first visible edit control.
    HWND edit = nullptr;
    for (int i = 0; i < 100 && !edit; ++i) {
        EnumChildWindows(window, find_edit, reinterpret_cast<LPARAM>(&edit));
        if (!edit) Sleep(100);
    }
    if (!edit) return std::fprintf(stderr, "no file name box\n"), 1;
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
    HWND ok = GetDlgItem(window, IDOK);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"save") return save(argv[2], argv[3]);
    if (argc != 3) return std::fprintf(stderr, "usage: window_probe show|shrink|minimize|restore|close|dialog|network-changed|activate NAME | save TITLE PATH\n"), 1;
    const std::wstring verb = argv[1];
    int code = 1;
    if (verb == L"show") code = show(argv[2]);
    else if (verb == L"shrink") code = shrink(argv[2]);
    else if (verb == L"close") code = close(argv[2]);
    else if (verb == L"minimize") code = show_as(argv[2], SW_MINIMIZE);
    else if (verb == L"restore") code = show_as(argv[2], SW_RESTORE);
    else if (verb == L"dialog") code = dialog(argv[2]);
    else if (verb == L"network-changed") code = network_changed(argv[2]);
    else if (verb == L"activate") code = activate(argv[2]);
    std::fflush(stdout);
    return code;
}
