// Drives a WebView2Loader.dll found beside it the way the program does: a window, an
// environment, a controller, a document-start script, a navigation, and handlers that cancel
// one address and answer web messages. Used to prove the engine stand-in under Wine, and to
// observe the real loader on a machine without the runtime.
//
//   standin_host.exe probe              prints the loader's answers that need no runtime
//   standin_host.exe run USER_DATA_DIR  runs until the page asks to close the window
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <wrl/client.h>

#include "WebView2.h"

namespace {

using Microsoft::WRL::ComPtr;

// The address the host opens; its origin comes back as the source in the "text from" replies.
constexpr wchar_t kStart[] = L"https://app.example/index.html";
// Compared whole with the navigation's address, so the closing slash is part of the match.
constexpr wchar_t kBlocked[] = L"https://blocked.example/";
// Holds a real line break, so whatever carries the script as one line of text has to escape it.
constexpr wchar_t kScript[] = L"window.__host = { ready: true };\n// a second line";

// A completion or event handler calling a function; the stand-in never asks it for more than
// IUnknown.
template <class I, class M = decltype(&I::Invoke)>
class Handler;

// The primary template passes the type of I::Invoke as M, and this specialization takes the
// parameter list A... out of it. Invoke therefore overrides the interface's method with the exact
// signature, and one class serves each handler interface used here.
template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public I {
public:
    template <class F>
    explicit Handler(F function) : function_(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return function_(args...); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) ? this : nullptr;
        // COM requires the out pointer to be null when the interface is refused, which the line
        // above has already seen to.
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // A plain counter without interlocked operations: references must be taken and dropped on one
    // thread at a time.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::function<HRESULT(A...)> function_;
    // Starts at the creator's own reference, which handler() gives to a ComPtr by Attach. Taking
    // it by assignment would add a second one, and the object would never be deleted.
    ULONG refs_ = 1;
};

// The returned ComPtr lives to the end of the caller's full expression, so handler(...).Get() is
// valid during the call it is passed to. A callee that calls back later must AddRef it; after that
// its reference alone keeps the handler alive.
template <class I, class F>
ComPtr<I> handler(F function) {
    ComPtr<I> object;
    object.Attach(new Handler<I>(std::move(function)));
    return object;
}

// Takes over a string the callee allocated with CoTaskMemAlloc: copies it, then frees it. Null
// gives an empty string, and CoTaskMemFree accepts null. Not for strings a callback only borrows.
std::wstring take(LPWSTR text) {
    std::wstring out = text ? text : L"";
    CoTaskMemFree(text);
    return out;
}

// Shared by the window procedure and the handlers, which capture nothing because they run after
// the code that made them has returned. controller and view are null until controller_created
// fills them and again after WM_DESTROY.
HWND window = nullptr;
DWORD ui_thread = 0;
ComPtr<ICoreWebView2Controller> controller;
ComPtr<ICoreWebView2> view;
int exit_code = 0;

// Calls into the loader are made with depth raised: a callback that finds it raised ran
// synchronously inside the call, which the runtime never does.
int depth = 0;
// Counts instead of setting a flag, so calls may nest: a callback that finds depth 1 can report
// through here, raising it to 2 and back to 1, and the outer call still counts as open.
template <class F>
HRESULT into(F call) {
    ++depth;
    const HRESULT hr = call();
    --depth;
    return hr;
}

// Tells the test, through the log, about what only the host can see.
void report(const std::wstring& text) {
    // Without a view there is nowhere to post, so the text is dropped.
    if (view) into([&] { return view->PostWebMessageAsString(text.c_str()); });
}

void check_callback(const wchar_t* name) {
    if (depth != 0) report(std::wstring(L"synchronous callback: ") + name);
    if (GetCurrentThreadId() != ui_thread) report(std::wstring(L"callback off the UI thread: ") + name);
}

void fail(const char* step, HRESULT hr) {
    std::printf("%s=0x%08lx\n", step, static_cast<unsigned long>(hr));
    std::fflush(stdout);
    // Must be set before DestroyWindow, which runs the WM_DESTROY branch before it returns, and
    // that branch passes exit_code to PostQuitMessage.
    exit_code = 3;
    DestroyWindow(window);
}

HRESULT controller_created(HRESULT result, ICoreWebView2Controller* created) {
    check_callback(L"controller");
    if (FAILED(result) || !created) {
        fail("controller", result);
        return S_OK;
    }
    // Kept in a global because the pointer is only lent for the callback; view, taken from it
    // next, is what makes report work.
    controller = created;
    controller->get_CoreWebView2(&view);
    // The WM_SIZE messages sent while the window was created and shown came before there was a
    // controller, so the first size has to be set by hand.
    RECT bounds{};
    GetClientRect(window, &bounds);
    controller->put_Bounds(bounds);

    ComPtr<ICoreWebView2Settings> settings;
    view->get_Settings(&settings);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);

    // Interfaces newer than the download events are not there: the program must do without them.
    ComPtr<ICoreWebView2_5> newer;
    // GetAddressOf gives the plain address that the cast needs. If the interface is answered,
    // newer releases it at the end of the function.
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_5, reinterpret_cast<void**>(newer.GetAddressOf()))))
        report(L"ICoreWebView2_5 answered");

    // Each registration overwrites this one token. That is enough because no handler is ever
    // removed singly.
    EventRegistrationToken token{};
    view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            check_callback(L"NavigationStarting");
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (take(uri) == kBlocked) args->put_Cancel(TRUE);
            return S_OK;
        }).Get(), &token);
    view->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            check_callback(L"WebMessageReceived");
            LPWSTR source = nullptr, json = nullptr, text = nullptr;
            args->get_Source(&source);
            args->get_WebMessageAsJson(&json);
            const std::wstring from = take(source), message = take(json);
            // Succeeds only when the page posted a string: "hi" is answered with "text from
            // ADDRESS: hi". An object such as {"a":1} takes the other branch and returns as
            // {"echo":{"a":1}}; message is already JSON, so it goes in unquoted.
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text)))
                into([&] { return sender->PostWebMessageAsString((L"text from " + from + L": " + take(text)).c_str()); });
            else
                into([&] { return sender->PostWebMessageAsJson((L"{\"echo\":" + message + L"}").c_str()); });
            return S_OK;
        }).Get(), &token);
    view->add_WindowCloseRequested(handler<ICoreWebView2WindowCloseRequestedEventHandler>(
        [](ICoreWebView2*, IUnknown*) {
            check_callback(L"WindowCloseRequested");
            DestroyWindow(window);
            return S_OK;
        }).Get(), &token);

    // Comes before Navigate because a document-start script applies only to documents created
    // after it is added. Completions are not awaited here; they arrive through the message loop.
    into([] {
        return view->AddScriptToExecuteOnDocumentCreated(
            kScript, handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                         [](HRESULT hr, LPCWSTR id) {
                             check_callback(L"AddScriptToExecuteOnDocumentCreated");
                             // The result is written in decimal, so S_OK reads 0 and E_FAIL reads
                             // -2147467259. id is only lent for the call and must not go through
                             // take.
                             report(L"script id " + std::to_wstring(hr) + L" " + (id ? id : L"(none)"));
                             return S_OK;
                         }).Get());
    });
    into([] {
        return view->ExecuteScript(L"document.title", handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                          [](HRESULT hr, LPCWSTR result) {
                                                              check_callback(L"ExecuteScript");
                                                              // ExecuteScript returns JSON text, so an empty title
                                                              // is reported as two quote marks, not as nothing.
                                                              report(L"script result " + std::to_wstring(hr) + L" " +
                                                                     (result ? result : L"(none)"));
                                                              return S_OK;
                                                          }).Get());
    });
    into([] { return view->Navigate(kStart); });
    return S_OK;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            if (controller) {
                RECT bounds{};
                GetClientRect(hwnd, &bounds);
                controller->put_Bounds(bounds);
            }
            return 0;
        case WM_DESTROY:
            // Close comes before the references are dropped, while the parent window still exists.
            // Resetting both globals also turns later WM_SIZE and report calls into no-ops.
            if (controller) controller->Close();
            controller.Reset();
            view.Reset();
            PostQuitMessage(exit_code);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

HMODULE load_loader() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Keeps the backslash: C:\t\host.exe becomes C:\t\. Loading by full path keeps the DLL search
    // order from picking another copy.
    folder.resize(folder.find_last_of(L'\\') + 1);
    return LoadLibraryW((folder + L"WebView2Loader.dll").c_str());
}

template <class F>
F function(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using Compare = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

// Answers that need no runtime, in a form the test compares between the real loader and the
// stand-in.
int probe(HMODULE module) {
    // A marker that is neither null nor a real string: after a failure, "null" shows that the
    // loader cleared the pointer and "set" that it left it alone. Hence it is freed only on
    // success.
    LPWSTR version = reinterpret_cast<LPWSTR>(1);
    const HRESULT version_hr = function<Version>(module, "GetAvailableCoreWebView2BrowserVersionString")(nullptr, &version);
    std::printf("version=0x%08lx %s\n", static_cast<unsigned long>(version_hr), version ? "set" : "null");
    if (SUCCEEDED(version_hr)) CoTaskMemFree(version);
    const wchar_t* pairs[][2] = {
        {L"1.2.3.4", L"1.2.3.5"}, {L"120.0.1.2", L"99.0.1.2"}, {L"1.2", L"1.2.0.0"}, {L"7", L"7.0.0.1"},
        {L"1.2.3.4 dev", L"1.2.3.4"}, {L"1.2 beta", L"1.3 canary"}, {L"01.2", L"1.2"},
        {L"abc", L"1.2.3.4"}, {L"", L"1.0.0.0"}, {L"1.2.3.4.5", L"1.2.3.4"}, {L"1..2", L"1.0.2"},
        {L"1.2.3.x", L"1.2.3.4"}, {L"1.2.", L"1.2"}, {L"-1.0", L"1.0"},
        {L"4294967296.0", L"1.0"}, {L"4294967295.0", L"1.0"}, {L"99999999999999999999", L"1"}, {L" 1.2", L"1.2"},
        {L"+3", L"3"}, {L"1. 2", L"1.2"}, {L"1.2abc", L"1.2"}, {L"0x10", L"16"}, {L"1.2.3.4", L"1.2.3.4.9"},
        {L"-1", L"4294967295"}, {L".1", L"0.1"}, {L"1.-0", L"1"}};
    const auto compare = function<Compare>(module, "CompareBrowserVersions");
    for (const auto& pair : pairs) {
        int result = 99;
        const HRESULT hr = compare(pair[0], pair[1], &result);
        std::printf("compare [%ls] [%ls]=0x%08lx %d\n", pair[0], pair[1], static_cast<unsigned long>(hr), result);
    }
    // Only the immediate answer counts: probe runs no message loop, so a completion posted for
    // later is not delivered.
    const HRESULT create_hr = function<Create>(module, "CreateCoreWebView2EnvironmentWithOptions")(
        nullptr, nullptr, nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [](HRESULT, ICoreWebView2Environment*) { return S_OK; }).Get());
    std::printf("create=0x%08lx\n", static_cast<unsigned long>(create_hr));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    // S_FALSE, for a thread already initialized, is refused too.
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return 2;
    const HMODULE module = load_loader();
    if (!module) {
        std::printf("load=%lu\n", GetLastError());
        return 2;
    }
    if (mode == L"probe") return probe(module);
    if (mode != L"run" || argc < 3) return 2;

    // Recorded before the loader is called, since check_callback compares against it from the
    // first callback on.
    ui_thread = GetCurrentThreadId();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"PelvarStandInHost";
    RegisterClassW(&window_class);
    window = CreateWindowExW(0, window_class.lpszClassName, L"stand-in host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 800, 600, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);

    // Capturing by reference is fine here because into runs the lambda before returning; the
    // completion handler inside it runs later and uses only globals.
    const HRESULT hr = into([&] {
        return function<Create>(module, "CreateCoreWebView2EnvironmentWithOptions")(
            nullptr, argv[2], nullptr,
            handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                [](HRESULT result, ICoreWebView2Environment* environment) {
                    check_callback(L"environment");
                    if (FAILED(result) || !environment) {
                        fail("environment", result);
                        return S_OK;
                    }
                    const HRESULT created = into([&] {
                        return environment->CreateCoreWebView2Controller(
                            window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                        controller_created).Get());
                    });
                    if (FAILED(created)) fail("controller", created);
                    return S_OK;
                }).Get());
    });
    if (FAILED(hr)) {
        fail("create", hr);
        // The message loop has not started, so the code set by fail is returned directly.
        return exit_code;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // WM_QUIT carries the value given to PostQuitMessage: 0 after a normal close, 3 after fail.
    return static_cast<int>(message.wParam);
}
