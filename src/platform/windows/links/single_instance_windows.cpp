#include "platform/windows/links/single_instance_windows.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "platform/windows/base/text_windows.h"
#include "shell/links/handoff.h"

namespace pelvar {

namespace {

// Lives as long as the receiving window, which lives as long as the process.
SecondLaunchHandler* g_handler = nullptr;
// A first instance's claim, kept until it is released.
HANDLE g_mutex = nullptr;
HWND g_window = nullptr;

LRESULT CALLBACK receive_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data || data->dwData != kHandOffTag || !g_handler) return FALSE;
    std::string_view bytes;
    if (data->lpData && data->cbData > 0) bytes = {static_cast<const char*>(data->lpData), data->cbData};
    // No exception may unwind through the window procedure into the system.
    try {
        HandOff handoff = parse_handoff(bytes);
        (*g_handler)(std::move(handoff.args), std::move(handoff.cwd));
    } catch (...) {
    }
    return TRUE;
}

// Hands this launch's working directory and arguments to the window `target`. Only the
// running instance's own answer (TRUE) counts as delivered: a send that times out, is
// refused (an elevated instance behind UIPI) or aborted as hung is not.
bool send_hand_off(HWND target, std::chrono::milliseconds left) {
    // This launch came from the user, so it may hand the right to take the foreground to
    // the running instance, which brings its window forward while handling the message.
    DWORD owner = 0;
    GetWindowThreadProcessId(target, &owner);
    if (owner) AllowSetForegroundWindow(owner);
    const std::string text = make_handoff(current_directory(), process_arguments());
    COPYDATASTRUCT data{};
    data.dwData = kHandOffTag;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR answer = FALSE;
    const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG, static_cast<UINT>(std::max<long long>(left.count(), 1)),
                                             &answer);
    return sent != 0 && answer == TRUE;
}

// Claims the mutex or hands off to its owner, all within kHandOffDeadline. The owner's
// window may not exist yet (it is being created) or any more (it is releasing its claim
// for the program an installer starts), so both are tried again until the deadline.
Result<InstanceRole> claim_or_hand_off(const SingleInstanceNames& names, HANDLE& claimed) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kHandOffDeadline;
    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
        const DWORD error = GetLastError();
        if (mutex && error != ERROR_ALREADY_EXISTS) {
            claimed = mutex;
            return InstanceRole::first;
        }
        if (mutex) CloseHandle(mutex);
        // A mutex made by an elevated instance may deny this launch even a look at it; it is
        // still that instance's claim, not a reason to start a second one.
        if (!mutex && error != ERROR_ACCESS_DENIED) return fail(os_error_text(error));
        if (HWND target = FindWindowW(names.window_class.c_str(), names.window_name.c_str())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            return send_hand_off(target, left) ? InstanceRole::handed_off : InstanceRole::unanswered;
        }
        if (Clock::now() >= deadline) return InstanceRole::unanswered;
        Sleep(50);
    }
}

Status create_receiving_window(const SingleInstanceNames& names) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = receive_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = names.window_class.c_str();
    if (!RegisterClassExW(&window_class)) return fail(os_error_text(GetLastError()));
    HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                  names.window_class.c_str(), names.window_name.c_str(),
                                  WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window) return fail(os_error_text(GetLastError()));
    g_window = window;
    return ok();
}

}  // namespace

SingleInstanceNames single_instance_names(const std::string& identifier) {
    return {widen(identifier + "-sim"), widen(identifier + "-sic"), widen(identifier + "-siw")};
}

Result<InstanceRole> start_single_instance(const std::string& identifier, SecondLaunchHandler handler) {
    const SingleInstanceNames names = single_instance_names(identifier);
    HANDLE mutex = nullptr;
    auto role = claim_or_hand_off(names, mutex);
    if (!role || *role != InstanceRole::first) return role;
    // The mutex handle stays open, and so owned, until the claim is released.
    g_mutex = mutex;
    g_handler = new SecondLaunchHandler(std::move(handler));
    if (auto created = create_receiving_window(names); !created) return fail(created.error());
    return InstanceRole::first;
}

void release_single_instance() {
    if (g_window) DestroyWindow(g_window);
    g_window = nullptr;
    if (g_mutex) {
        ReleaseMutex(g_mutex);
        CloseHandle(g_mutex);
    }
    g_mutex = nullptr;
}

}  // namespace pelvar
