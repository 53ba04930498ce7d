// The sockets header must come before windows.h for the IP helper's.
#include <winsock2.h>

#include "platform/windows/network_change_windows.h"

#include <iphlpapi.h>

namespace pelvar {

UINT network_changed_message() {
    static const UINT message = RegisterWindowMessageW(L"PelvarNetworkChanged");
    return message;
}

NetworkChangeWatcher::NetworkChangeWatcher(HWND window) : window_(window) {
    overlapped_.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!overlapped_.hEvent) return;
    // The wait stays registered and fires at each signal; the notification is asked for
    // again after each one.
    if (!arm() || !RegisterWaitForSingleObject(&wait_, overlapped_.hEvent, on_change, this, INFINITE, WT_EXECUTEDEFAULT))
        wait_ = nullptr;
}

NetworkChangeWatcher::~NetworkChangeWatcher() {
    if (overlapped_.hEvent) CancelIPChangeNotify(&overlapped_);
    // Waits for a callback that is running, so none reaches a watcher that is gone.
    if (wait_) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
}

bool NetworkChangeWatcher::arm() {
    HANDLE unused = nullptr;
    const DWORD result = NotifyAddrChange(&unused, &overlapped_);
    return result == ERROR_IO_PENDING || result == NO_ERROR;
}

void CALLBACK NetworkChangeWatcher::on_change(void* data, BOOLEAN) noexcept {
    auto* self = static_cast<NetworkChangeWatcher*>(data);
    PostMessageW(self->window_, network_changed_message(), 0, 0);
    self->arm();
}

}  // namespace pelvar
