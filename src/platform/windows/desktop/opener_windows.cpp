#include "platform/windows/desktop/opener_windows.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/base/text_windows.h"
#include "shell/app/app.h"
#include "shell/app/platform.h"

namespace pelvar {

namespace {

// Balances a successful CoInitializeEx on this thread; a thread that already runs COM
// in another apartment keeps it.
struct ComScope {
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
};

std::string hresult_text(HRESULT result) { return os_error_text(static_cast<DWORD>(result)); }

class WindowsOpener : public Opener {
public:
    Status open_url(const std::string& url) override {
        ComScope com;
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return fail(os_error_text(GetLastError()));
        return ok();
    }

    Status reveal(const std::filesystem::path& path) override {
        ComScope com;
        PIDLIST_ABSOLUTE item = nullptr;
        HRESULT result = SHParseDisplayName(path.wstring().c_str(), nullptr, &item, 0, nullptr);
        if (FAILED(result)) return fail(hresult_text(result));
        // With no child items listed, the folder holding `item` opens with it selected.
        result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        CoTaskMemFree(item);
        if (FAILED(result)) return fail(hresult_text(result));
        return ok();
    }
};

// The shell's open verb may run a message loop of its own or show modal UI (an error box
// for a browser that is registered but gone, a DDE conversation, the "open with" chooser).
// Its callers include the web view's event handlers (the navigation policy), where the
// runtime forbids both; so the program decides there and the browser opens later, from a
// job of its own on the event loop. Every caller ignores the outcome, which a job cannot
// give back.
class PostedOpener : public Opener {
public:
    PostedOpener(Backend& backend, std::shared_ptr<Opener> opener) : backend_(backend), opener_(std::move(opener)) {}

    Status open_url(const std::string& url) override {
        backend_.post([opener = opener_, url] { (void)opener->open_url(url); });
        return ok();
    }
    Status reveal(const std::filesystem::path& path) override { return opener_->reveal(path); }

private:
    Backend& backend_;
    std::shared_ptr<Opener> opener_;
};

class OpenerFacility : public Facility {
public:
    Status init(App& app) override {
        app.provide<Opener>(std::make_shared<PostedOpener>(app.backend(), make_windows_opener()));
        return ok();
    }
};

}  // namespace

std::shared_ptr<Opener> make_windows_opener() { return std::make_shared<WindowsOpener>(); }

std::shared_ptr<Facility> platform::make_opener_facility() { return std::make_shared<OpenerFacility>(); }

}  // namespace pelvar
