/*
 * Creates the WebView2 environment the web views are made from, and explains to the user why when
 * the runtime or its loader will not start. The path runs through create_web_view_environment: it
 * gets the loader's entry point, works out the data folder, starts the asynchronous creation and
 * pumps until the completion handler has reported. A failure comes back as an error text, and a
 * missing runtime gets its own dialog with a download link instead of the general one. The loader
 * module sits in a static, so later calls reuse it.
 */
#include "platform/windows/window/webview2_environment.h"

#include <commctrl.h>
#include <shlobj.h>

#include <memory>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "platform/windows/desktop/opener_windows.h"
#include "platform/windows/window/webview2_start_failure.h"

namespace pelvar {

namespace {

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

constexpr const wchar_t* kDownloadPage = L"https://developer.microsoft.com/microsoft-edge/webview2/";

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the buffer size returned, so a length equal to the
        // size means another try with twice the room: 260, 520, 1040 characters. A smaller length
        // leaves out the terminating null, so the resize keeps just the path.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

// KF_FLAG_CREATE covers the local application data folder only; the subfolder named after the
// identifier is not created here.
Result<std::wstring> web_view_data_folder(const std::string& identifier) {
    PWSTR local = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    if (FAILED(result)) {
        // The shell wants this pointer freed whether or not the call succeeded, and freeing null
        // does nothing.
        CoTaskMemFree(local);
        return fail("the local application data folder is unknown: " + hresult_text(result));
    }
    std::wstring folder = std::wstring(local) + L"\\" + widen(identifier);
    CoTaskMemFree(local);
    return folder;
}

namespace {

// Kept loaded for the life of the process: the environment's objects live in its code.
Result<CreateEnvironmentFunction> loader_entry() {
    // Stays null after a failed load, so the next call tries again.
    static HMODULE module = nullptr;
    if (!module) {
        const std::wstring path = program_folder() + L"\\WebView2Loader.dll";
        // Naming the folder loads that file instead of searching for the name, and the flag starts
        // the search for its dependencies in the same folder.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module) return fail("WebView2Loader.dll could not be loaded: " + os_error_text(GetLastError()));
    }
    auto entry = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!entry) return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
    return entry;
}

// Shows one dialog and returns the text for the caller's error. It serves both a creation call
// that fails at once and a failure reported later through the handler.
std::string runtime_failure(HRESULT result, const std::string& product_name, const std::wstring& folder) {
    if (is_missing_runtime(result)) {
        show_missing_runtime_dialog();
        return "the WebView2 Runtime could not be found: " + hresult_text(result);
    }
    show_start_failure(product_name, result, false, folder);
    return "the WebView2 environment could not be created: " + hresult_text(result);
}

HRESULT CALLBACK dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) noexcept {
    // Only the one link the dialog shows is opened, whatever the control reports.
    if (notification == TDN_HYPERLINK_CLICKED && lparam && std::wstring_view(reinterpret_cast<LPCWSTR>(lparam)) == kDownloadPage) {
        // An exception leaving this noexcept callback would end the process.
        try {
            (void)make_windows_opener()->open_url(narrow(kDownloadPage));
        } catch (...) {
        }
    }
    // For a button click, S_OK lets the dialog close.
    return S_OK;
}

}  // namespace

// Win32 errors 2 and 3 in HRESULT form, 0x80070002 and 0x80070003; other codes count as a general
// start failure.
bool is_missing_runtime(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

void show_missing_runtime_dialog() {
    const std::wstring text =
        std::wstring(L"The Microsoft Edge WebView2 Runtime could not be found. This program needs it to show its window.\n\n"
                     L"Please install it from the download page: <a href=\"") +
        kDownloadPage + L"\">" + kDownloadPage +
        L"</a>\n\nIf it is already installed, it may have been installed for another user account only.";
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hInstance = GetModuleHandleW(nullptr);
    // Without the hyperlink flag the anchor markup in the text would show as plain characters.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = dialog_callback;
    if (SUCCEEDED(TaskDialogIndirect(&config, nullptr, nullptr, nullptr))) return;
    // Without version 6 of the common controls there is no task dialog: the same words in
    // a message box, with the address written out.
    const std::wstring plain =
        std::wstring(L"The Microsoft Edge WebView2 Runtime could not be found. This program needs it to show its window.\n\n"
                     L"Please install it from the download page: ") +
        kDownloadPage + L"\n\nIf it is already installed, it may have been installed for another user account only.";
    MessageBoxW(nullptr, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

Result<ComPtr<ICoreWebView2Environment>> create_web_view_environment(const std::string& identifier,
                                                                    const std::string& product_name,
                                                                    const PumpUntil& pump) {
    auto entry = loader_entry();
    if (!entry) {
        // A broken installation, not a missing runtime: the program's own loader is gone.
        show_start_failure(product_name, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), false, {});
        return fail(entry.error());
    }
    auto folder = web_view_data_folder(identifier);
    if (!folder) return fail(folder.error());

    // Shared with the handler, which may run after this function has given up waiting.
    struct Outcome {
        bool done = false;
        // Holds no real outcome until the handler has run; done tells the two apart.
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Environment> environment;
    };
    auto outcome = std::make_shared<Outcome>();
    auto handler = EnvironmentCreatedHandler::make([outcome](HRESULT result, ICoreWebView2Environment* environment) {
        outcome->result = result;
        // The pointer is only lent for the length of this call, so a reference is held for the
        // waiting function.
        outcome->environment = ComPtr<ICoreWebView2Environment>::retain(environment);
        // Set last, so the wait cannot end before the result and the environment are filled in.
        outcome->done = true;
        return S_OK;
    });
    // Null for the first argument selects the installed runtime, and null options mean the
    // defaults. Success here only says that creation has begun.
    const HRESULT started = (*entry)(nullptr, folder->c_str(), nullptr, handler.get());
    if (FAILED(started)) return fail(runtime_failure(started, product_name, *folder));
    switch (wait_for_start(pump, [outcome] { return outcome->done; })) {
        case StartWait::done: break;
        // No dialog on this path, as the program is already closing.
        case StartWait::ending: return fail("the program is ending");
        case StartWait::timed_out:
            show_start_failure(product_name, E_PENDING, true, *folder);
            return fail("the WebView2 environment was not created within " +
                        std::to_string(web_view_start_limit().count()) + " ms");
    }
    if (FAILED(outcome->result)) return fail(runtime_failure(outcome->result, product_name, *folder));
    // A success code without an object counts as a failure too, so callers can use a returned
    // environment without testing it for null.
    if (!outcome->environment) {
        show_start_failure(product_name, E_POINTER, false, *folder);
        return fail("the WebView2 environment could not be created");
    }
    return outcome->environment;
}

}  // namespace pelvar
