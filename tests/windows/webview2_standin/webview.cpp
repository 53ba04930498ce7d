// The environment, controller, web view and settings, with a page model just big enough
// for the program's side: navigations, messages, new windows and failures, raised later
// from the dispatcher the way the runtime raises them.
#include "standin.h"

#include "engine_link.h"

#include <shlobj.h>
#include <knownfolders.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace standin {
namespace {

// --- Parts of one web view ----------------------------------------------------------------

// What the controller, its web view and their settings share.
struct Shared {
    Dispatcher* dispatcher;
    int id;
    bool closed = false;
};

// Calls into a part are logged with the web view's number, and refused like the runtime
// refuses them: from another thread, or after the controller was closed.
class Part {
protected:
    Part(std::shared_ptr<Shared> shared, const char* prefix) : shared_(std::move(shared)), prefix_(prefix) {}

    Record call(const char* method) const {
        Record record("call", std::string(prefix_) + method);
        record.integer("webview", shared_->id);
        return record;
    }
    HRESULT enter(const char* method) const {
        HRESULT hr = S_OK;
        if (!shared_->dispatcher->on_thread()) hr = RPC_E_WRONG_THREAD;
        else if (shared_->closed) hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (FAILED(hr)) call(method).result(hr);
        return hr;
    }
    HRESULT not_implemented(const char* method) const {
        call(method).result(E_NOTIMPL);
        return E_NOTIMPL;
    }
    template <class H>
    HRESULT add_handler(Handlers<H>& list, const char* method, H* handler, EventRegistrationToken* token) {
        if (const HRESULT hr = enter(method); FAILED(hr)) return hr;
        list.name(method + 4);  // without "add_"
        const HRESULT hr = list.add(handler, token);
        call(method).integer("token", SUCCEEDED(hr) ? token->value : 0).result(hr);
        return hr;
    }
    template <class H>
    HRESULT remove_handler(Handlers<H>& list, const char* method, EventRegistrationToken token) {
        if (const HRESULT hr = enter(method); FAILED(hr)) return hr;
        list.remove(token);
        call(method).integer("token", token.value);
        return S_OK;
    }
    Record event(const char* name) const {
        Record record("event", name);
        record.integer("webview", shared_->id);
        return record;
    }
    void post(std::function<void()> task) const { shared_->dispatcher->post(std::move(task)); }
    bool closed() const { return shared_->closed; }
    int id() const { return shared_->id; }

    std::shared_ptr<Shared> shared_;
    const char* prefix_;
};

#define STANDIN_EVENT(Name, Handler, list)                                                          \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
        return add_handler(list, "add_" #Name, handler, token);                                     \
    }                                                                                               \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                \
        return remove_handler(list, "remove_" #Name, token);                                        \
    }

#define STANDIN_NOT_IMPLEMENTED_EVENT(Name, Handler)                                               \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventRegistrationToken*) override {             \
        return not_implemented("add_" #Name);                                                       \
    }                                                                                               \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override {                     \
        return not_implemented("remove_" #Name);                                                    \
    }

// --- Settings -----------------------------------------------------------------------------

class Settings final : public Unknown<ICoreWebView2Settings, IID_ICoreWebView2Settings>, Part {
public:
    enum Index { Script, WebMessage, ScriptDialogs, StatusBar, DevTools, ContextMenus, HostObjects, ZoomControl,
                 ErrorPage, Count };

    explicit Settings(std::shared_ptr<Shared> shared) : Part(std::move(shared), "Settings.") {}
    bool value(Index index) const { return values_[index]; }

#define STANDIN_SETTING(Name, index)                                                     \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                         \
        return get(index, "get_" #Name, value);                                          \
    }                                                                                    \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put(index, "put_" #Name, value); }

    STANDIN_SETTING(IsScriptEnabled, Script)
    STANDIN_SETTING(IsWebMessageEnabled, WebMessage)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, ScriptDialogs)
    STANDIN_SETTING(IsStatusBarEnabled, StatusBar)
    STANDIN_SETTING(AreDevToolsEnabled, DevTools)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, ContextMenus)
    STANDIN_SETTING(AreHostObjectsAllowed, HostObjects)
    STANDIN_SETTING(IsZoomControlEnabled, ZoomControl)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled, ErrorPage)
#undef STANDIN_SETTING

private:
    const char* label() const override { return "Settings"; }
    HRESULT get(Index index, const char* method, BOOL* out) {
        if (const HRESULT hr = enter(method); FAILED(hr)) return hr;
        if (!out) return E_POINTER;
        *out = values_[index];
        call(method).flag("value", values_[index]);
        return S_OK;
    }
    HRESULT put(Index index, const char* method, BOOL value) {
        if (const HRESULT hr = enter(method); FAILED(hr)) return hr;
        values_[index] = value != FALSE;
        call(method).flag("value", value != FALSE);
        return S_OK;
    }

    // Every setting is on in a new web view.
    bool values_[Count] = {true, true, true, true, true, true, true, true, true};
};

// --- Event arguments ----------------------------------------------------------------------

class NavigationStartingArgs final
    : public Unknown<ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool user_initiated, bool redirected, UINT64 id)
        : uri_(std::move(uri)), user_initiated_(user_initiated), redirected_(redirected), id_(id) {}
    bool cancel() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, user_initiated_); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(value, redirected_); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }

private:
    const char* label() const override { return "NavigationStartingEventArgs"; }
    static HRESULT give(BOOL* out, bool value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::wstring uri_;
    bool user_initiated_;
    bool redirected_;
    UINT64 id_;
    bool cancel_ = false;
};

class NavigationCompletedArgs final
    : public Unknown<ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = success_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (!value) return E_POINTER;
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }

private:
    const char* label() const override { return "NavigationCompletedEventArgs"; }
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

class ContentLoadingArgs final
    : public Unknown<ICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    ContentLoadingArgs(bool error_page, UINT64 id) : error_page_(error_page), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = error_page_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }

private:
    bool error_page_;
    UINT64 id_;
};

class SourceChangedArgs final
    : public Unknown<ICoreWebView2SourceChangedEventArgs, IID_ICoreWebView2SourceChangedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = TRUE;
        return S_OK;
    }
};

class WebMessageArgs final
    : public Unknown<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
        : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return copy_out(source_, value); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return copy_out(json_, value); }
    // Only a message that is a JSON string reads as a string.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (!value) return E_POINTER;
        if (!text_) {
            *value = nullptr;
            return E_INVALIDARG;
        }
        return copy_out(*text_, value);
    }

private:
    const char* label() const override { return "WebMessageReceivedEventArgs"; }
    std::wstring source_, json_;
    std::optional<std::wstring> text_;
};

// Arguments whose outcome may wait for a deferral.
template <class I, const IID& Id>
class DeferrableArgs : public Unknown<I, Id> {
public:
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (!deferral) return E_POINTER;
        if (!deferral_) deferral_ = make<Deferral>();
        return hand_out<ICoreWebView2Deferral>(deferral_.Get(), deferral);
    }
    bool deferred() const { return deferral_ != nullptr; }
    // Runs then once handlers have returned and any deferral has completed.
    void finish(std::function<void()> then) {
        if (deferral_) deferral_->when_complete(std::move(then));
        else then();
    }

private:
    ComPtr<Deferral> deferral_;
};

class NewWindowArgs final
    : public DeferrableArgs<ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, bool user_initiated) : uri_(std::move(uri)), user_initiated_(user_initiated) {}
    bool handled() const { return handled_; }
    ICoreWebView2* new_window() const { return new_window_.Get(); }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        return hand_out(new_window_.Get(), window);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled) return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = user_initiated_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

private:
    const char* label() const override { return "NewWindowRequestedEventArgs"; }
    std::wstring uri_;
    bool user_initiated_;
    bool handled_ = false;
    ComPtr<ICoreWebView2> new_window_;
};

class PermissionArgs final
    : public DeferrableArgs<ICoreWebView2PermissionRequestedEventArgs, IID_ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated)
        : uri_(std::move(uri)), kind_(kind), user_initiated_(user_initiated) {}
    COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = user_initiated_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        state_ = state;
        return S_OK;
    }

private:
    const char* label() const override { return "PermissionRequestedEventArgs"; }
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    bool user_initiated_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class ProcessFailedArgs final
    : public Unknown<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    const char* label() const override { return "ProcessFailedEventArgs"; }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class DownloadStartingArgs final
    : public DeferrableArgs<ICoreWebView2DownloadStartingEventArgs, IID_ICoreWebView2DownloadStartingEventArgs> {
public:
    explicit DownloadStartingArgs(std::wstring path) : path_(std::move(path)) {}
    bool cancel() const { return cancel_; }
    bool handled() const { return handled_; }
    const std::wstring& path() const { return path_; }

    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return copy_out(path_, value); }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
        if (!value) return E_INVALIDARG;
        path_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }

private:
    const char* label() const override { return "DownloadStartingEventArgs"; }
    static HRESULT give(BOOL* out, bool value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::wstring path_;
    bool cancel_ = false;
    bool handled_ = false;
};

// A document request the program may answer itself (WebResourceRequested). Only what a
// navigation's request has: its address and GET.
class WebResourceRequest final
    : public Unknown<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    explicit WebResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
        if (!uri) return E_INVALIDARG;
        uri_ = uri;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return copy_out(L"GET", method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (!content) return E_POINTER;
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    const char* label() const override { return "WebResourceRequest"; }
    std::wstring uri_;
};

// A response the program made with CreateWebResourceResponse.
class WebResourceResponse final
    : public Unknown<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return hand_out<IStream>(content_.Get(), content); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = content;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        status_ = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return copy_out(reason_, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        reason_ = reason ? reason : L"";
        return S_OK;
    }

    int status() const { return status_; }
    const std::wstring& reason() const { return reason_; }
    const std::wstring& headers() const { return headers_; }
    // The whole content as text, read from the start.
    std::string text() const {
        std::string out;
        if (!content_) return out;
        LARGE_INTEGER start{};
        content_->Seek(start, STREAM_SEEK_SET, nullptr);
        char buffer[4096];
        ULONG read = 0;
        while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
        return out;
    }

private:
    const char* label() const override { return "WebResourceResponse"; }
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class WebResourceRequestedArgs final
    : public DeferrableArgs<ICoreWebView2WebResourceRequestedEventArgs,
                            IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(make<WebResourceRequest>(std::move(uri))), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return hand_out<ICoreWebView2WebResourceRequest>(request_.Get(), request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return hand_out<ICoreWebView2WebResourceResponse>(response_.Get(), response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    // Only the stand-in's own responses can be read back.
    WebResourceResponse* response() const { return static_cast<WebResourceResponse*>(response_.Get()); }

private:
    const char* label() const override { return "WebResourceRequestedEventArgs"; }
    ComPtr<WebResourceRequest> request_;
    ComPtr<ICoreWebView2WebResourceResponse> response_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// A filter's URI pattern: "*" stands for any run of characters, everything else for itself.
bool matches_pattern(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return matches_pattern(pattern + 1, text) || (*text && matches_pattern(pattern, text + 1));
    return *text == *pattern && matches_pattern(pattern + 1, text + 1);
}

// Bytes as base64, the form the driver hands a response's body to Chromium in.
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += left > 1 ? kDigits[(group >> 6) & 63] : '=';
        out += left > 2 ? kDigits[group & 63] : '=';
    }
    return out;
}

// Where the runtime saves a download nobody redirected: the user's Downloads folder, under
// the name the answer suggests.
std::wstring default_download_path(const std::wstring& file_name) {
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder))) path = folder;
    CoTaskMemFree(folder);
    return path + L"\\" + file_name;
}

// --- The web view -------------------------------------------------------------------------

class WebView;

// Web views whose controller was handed to the program and not closed yet, by number:
// the targets of commands.
std::mutex live_lock;
std::map<int, WebView*> live;

// Navigations to URIs starting with a prefix fail with the given status (the fail_uri command).
std::mutex rules_lock;
std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_ERROR_STATUS>> failing_prefixes;

std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure_for(const std::wstring& uri) {
    const std::lock_guard guard(rules_lock);
    for (const auto& [prefix, status] : failing_prefixes)
        if (uri.starts_with(prefix)) return status;
    return std::nullopt;
}

// How a committed navigation changes the history list.
enum class Step { Push, Replace, Back, Forward };

struct Navigation {
    std::wstring uri;
    bool user_initiated = false;
    Step step = Step::Push;
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure;
    UINT64 id = 0;
    bool redirected = false;
};

// An absolute URI starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool absolute_uri(const wchar_t* uri) {
    if (!uri || !iswalpha(uri[0])) return false;
    for (const wchar_t* p = uri + 1; *p; ++p) {
        if (*p == L':') return true;
        if (!iswalnum(*p) && *p != L'+' && *p != L'-' && *p != L'.') return false;
    }
    return false;
}

// ICoreWebView2_4 is the oldest interface with DownloadStarting; the web view answers it and
// the two before it, and refuses every newer one.
class WebView final : public Unknown<ICoreWebView2_4, IID_ICoreWebView2>, Part {
public:
    explicit WebView(std::shared_ptr<Shared> shared) : Part(shared, "WebView."), settings_(make<Settings>(shared)) {}
    ~WebView() override { unlist(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && (IsEqualIID(iid, IID_ICoreWebView2_2) || IsEqualIID(iid, IID_ICoreWebView2_3) ||
                    IsEqualIID(iid, IID_ICoreWebView2_4))) {
            *out = static_cast<ICoreWebView2_4*>(this);
            AddRef();
            return S_OK;
        }
        return Unknown::QueryInterface(iid, out);
    }

    // Commands may name this web view from now on.
    void list() {
        const std::lock_guard guard(live_lock);
        live[id()] = this;
    }
    void close() {
        unlist();
        // Handlers often hold the program's objects, which hold this web view: dropping
        // them breaks the cycle, as the runtime does at Close.
        engine_.reset();
        pending_scripts_.clear();
        navigation_starting_.clear();
        content_loading_.clear();
        source_changed_.clear();
        history_changed_.clear();
        navigation_completed_.clear();
        frame_navigation_starting_.clear();
        permission_requested_.clear();
        process_failed_.clear();
        web_message_received_.clear();
        new_window_requested_.clear();
        document_title_changed_.clear();
        full_screen_changed_.clear();
        window_close_requested_.clear();
        download_starting_.clear();
        web_resource_requested_.clear();
        user_zoom = nullptr;
    }
    Dispatcher* dispatcher() const { return shared_->dispatcher; }
    int number() const { return id(); }

    // Starts a navigation; every step runs later from the dispatcher.
    void begin(Navigation navigation) {
        navigation.id = ++last_navigation_;
        if (!navigation.failure) navigation.failure = failure_for(navigation.uri);
        ComPtr<WebView> self(this);
        post([self, navigation] { self->starting(navigation); });
    }
    // A navigation the page starts, from a command already running on the dispatcher: it
    // starts at once, so commands start their navigations in the order they were written.
    void navigate_from_page(const std::wstring& uri, bool user_initiated,
                            std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure) {
        Navigation navigation{uri, user_initiated, Step::Push, failure};
        navigation.id = ++last_navigation_;
        if (!navigation.failure) navigation.failure = failure_for(navigation.uri);
        starting(navigation);
    }

    void receive_message(std::wstring source, std::string json, std::optional<std::string> text) {
        if (closed()) return;
        if (!settings_->value(Settings::WebMessage) || !settings_->value(Settings::Script)) {
            event("WebMessageReceived").text("source", source).text("json", json).flag("delivered", false);
            return;
        }
        std::optional<std::wstring> wide_text;
        if (text) wide_text = wide(*text);
        auto args = make<WebMessageArgs>(source, wide(json), wide_text);
        const std::int64_t handlers = web_message_received_.raise(this, args.Get());
        event("WebMessageReceived").text("source", source).text("json", json).flag("delivered", true)
            .integer("handlers", handlers);
    }

    void request_new_window(const std::wstring& uri, bool user_initiated) {
        if (closed()) return;
        auto args = make<NewWindowArgs>(uri, user_initiated);
        const std::int64_t handlers = new_window_requested_.raise(this, args.Get());
        ComPtr<WebView> self(this);
        args->finish([self, args, uri, user_initiated, handlers] {
            WebView* target = nullptr;
            if (args->new_window()) {
                const std::lock_guard guard(live_lock);
                for (const auto& [number, view] : live)
                    if (static_cast<ICoreWebView2*>(view) == args->new_window()) target = view;
            }
            // The runtime loads the page in the web view the program supplied; with none and
            // the event not handled, it opens a window of its own.
            const char* outcome = args->new_window() ? "new_window" : args->handled() ? "handled" : "popup";
            auto record = self->event("NewWindowRequested");
            record.text("uri", uri).flag("user_initiated", user_initiated).integer("handlers", handlers)
                .flag("handled", args->handled()).flag("new_window", args->new_window() != nullptr)
                .flag("deferred", args->deferred()).text("outcome", outcome);
            if (target) record.integer("new_webview", target->number());
            if (target) target->begin({uri, false, Step::Push, std::nullopt});
        });
    }

    void request_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated) {
        if (closed()) return;
        auto args = make<PermissionArgs>(uri, kind, user_initiated);
        const std::int64_t handlers = permission_requested_.raise(this, args.Get());
        ComPtr<WebView> self(this);
        args->finish([self, args, uri, kind, handlers] {
            self->event("PermissionRequested").text("uri", uri).integer("kind", kind).integer("handlers", handlers)
                .flag("deferred", args->deferred()).integer("state", args->state());
        });
    }

    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (closed()) return;
        auto args = make<ProcessFailedArgs>(kind);
        const std::int64_t handlers = process_failed_.raise(this, args.Get());
        event("ProcessFailed").integer("kind", kind)
            .integer("handlers", handlers);
    }

    // A busy page: the runtime raises the unresponsive kind every few seconds until the
    // page answers again, and the page, its document and its state stay as they are.
    void stay_unresponsive(int times, DWORD interval_ms) {
        if (closed() || times <= 0) return;
        fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        if (times == 1) return;
        ComPtr<WebView> self(this);
        const std::uint64_t document = document_;
        later(interval_ms, [self, times, interval_ms, document] {
            // A new document (the program reloaded or navigated) is a page that answers.
            if (self->document_ == document) self->stay_unresponsive(times - 1, interval_ms);
        });
    }

    // A link or form whose answer is an attachment. What the runtime does is not in its
    // documentation; its issue tracker reports it: NavigationStarting, then NavigationCompleted
    // with IsSuccess false and CONNECTION_ABORTED, with no ContentLoading, no SourceChanged and
    // no error page (the document stays), then DownloadStarting. With no handler, or one that
    // neither cancels nor handles it, the runtime's own download dialog shows and the file is
    // saved in the user's Downloads folder.
    void download(const std::wstring& uri, bool user_initiated, const std::wstring& file_name,
                  const std::string& content) {
        if (closed()) return;
        Navigation navigation{uri, user_initiated, Step::Push, std::nullopt};
        navigation.id = ++last_navigation_;
        if (!allowed_to_start(navigation)) return;
        ComPtr<WebView> self(this);
        if (current_) abandon();
        post([self, navigation, file_name, content] {
            if (self->closed()) return;
            self->completed(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            self->post([self, navigation, file_name, content] { self->start_download(navigation, file_name, content); });
        });
    }

    void start_download(const Navigation& navigation, const std::wstring& file_name, const std::string& content) {
        if (closed()) return;
        auto args = make<DownloadStartingArgs>(default_download_path(file_name));
        const std::int64_t handlers = download_starting_.raise(this, args.Get());
        ComPtr<WebView> self(this);
        args->finish([self, args, navigation, handlers, content] {
            bool saved = false;
            if (!args->cancel()) {
                const HANDLE file = CreateFileW(args->path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE) {
                    DWORD written = 0;
                    saved = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0;
                    CloseHandle(file);
                }
            }
            self->event("DownloadStarting").text("uri", navigation.uri).integer("handlers", handlers)
                .flag("cancel", args->cancel()).flag("handled", args->handled()).flag("deferred", args->deferred())
                .flag("download_dialog", !args->cancel() && !args->handled())
                .text("result_file_path", args->path()).flag("saved", saved);
        });
    }

    void change_title(const std::wstring& title) {
        if (closed()) return;
        title_ = title;
        const std::int64_t handlers = document_title_changed_.raise(this, nullptr);
        event("DocumentTitleChanged").text("title", title)
            .integer("handlers", handlers);
    }

    void request_close() {
        if (closed()) return;
        const std::int64_t handlers = window_close_requested_.raise(this, nullptr);
        event("WindowCloseRequested").integer("handlers", handlers);
    }

    void change_full_screen(bool value) {
        if (closed()) return;
        full_screen_ = value;
        const std::int64_t handlers = full_screen_changed_.raise(this, nullptr);
        event("ContainsFullScreenElementChanged").flag("value", value)
            .integer("handlers", handlers);
    }


    // --- The engine mode: a real Chromium behind the driver (tests/windows/engine) ---

    // Connects this web view to the driver when PELVAR_WEBVIEW2_ENGINE is set; its lines
    // are handled on this thread, later, like anything the runtime reports.
    void connect_engine() {
        if (!EngineLink::wanted()) return;
        const int number = id();
        engine_ = EngineLink::connect([dispatcher = shared_->dispatcher, number](std::string line) {
            dispatcher->post([number, line = std::move(line)] {
                ComPtr<WebView> view;
                {
                    const std::lock_guard guard(live_lock);
                    if (const auto it = live.find(number); it != live.end()) view = it->second;
                }
                if (view) view->from_engine(line);
            });
        });
        event("EngineConnected").flag("connected", engine_ != nullptr);
    }

    void to_engine(const std::string& line) const {
        if (engine_) engine_->send(line);
    }

    void from_engine(const std::string& line) {
        if (closed()) return;
        const auto message = json::parse(line);
        if (!message || message->type != json::Value::Type::Object) return;
        const std::string name = message->string_or("event", "");
        const UINT64 navigation_id = static_cast<UINT64>(message->number_or("navigation", 0));
        const std::wstring uri = wide(message->string_or("uri", ""));
        // A navigation the stand-in already ended (replaced by a newer one) reports nothing more.
        if (navigation_id != 0 && engine_done_.contains(navigation_id)) return;
        if (name == "NavigationStarting") {
            engine_starting(message->string_or("key", ""), uri, message->bool_or("user_initiated", false));
        } else if (name == "Committed") {
            Navigation navigation = engine_navigation(navigation_id, uri);
            navigation.uri = uri;
            history_.resize(static_cast<std::size_t>(index_ + 1));
            history_.push_back(uri);
            ++index_;
            show_document(navigation, message->bool_or("error_page", false));
        } else if (name == "NavigationCompleted") {
            const Navigation navigation = engine_navigation(navigation_id, uri);
            if (current_ && current_->id == navigation_id) current_.reset();
            completed(navigation, message->bool_or("success", false),
                      static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(message->number_or("status", 0)));
        } else if (name == "Download") {
            const Navigation navigation = engine_navigation(navigation_id, uri);
            if (current_ && current_->id == navigation_id) current_.reset();
            completed(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            ComPtr<WebView> self(this);
            post([self, navigation, file_name = wide(message->string_or("file_name", "")),
                  content = message->string_or("content", "")] {
                self->start_download(navigation, file_name, content);
            });
        } else if (name == "WebMessageReceived") {
            const std::string json_text = message->string_or("json", "null");
            const auto value = json::parse(json_text);
            std::optional<std::string> text;
            if (value && value->type == json::Value::Type::String) text = value->text;
            receive_message(wide(message->string_or("source", "")), json_text, text);
        } else if (name == "DocumentTitleChanged") {
            change_title(wide(message->string_or("title", "")));
        } else if (name == "NewWindowRequested") {
            request_new_window(uri, message->bool_or("user_initiated", false));
        } else if (name == "ProcessFailed") {
            fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(message->number_or("kind", 0)));
        } else if (name == "ExecuteScriptCompleted") {
            const int script = static_cast<int>(message->number_or("id", 0));
            const std::string result = message->string_or("result", "null");
            const auto it = pending_scripts_.find(script);
            if (it == pending_scripts_.end()) return;
            const auto done = it->second;
            pending_scripts_.erase(it);
            event("ExecuteScriptCompleted").text("result", result);
            if (done) done->Invoke(S_OK, wide(result).c_str());
        }
    }

    // The navigation an engine report names: the one loading, or one known by its number.
    Navigation engine_navigation(UINT64 navigation_id, const std::wstring& uri) const {
        if (current_ && current_->id == navigation_id) return *current_;
        Navigation navigation{uri, false, Step::Push, std::nullopt};
        navigation.id = navigation_id;
        return navigation;
    }

    // A request for the main frame's document, held by the driver until the answer: a
    // redirect keeps its navigation's number and says it was redirected.
    void engine_starting(const std::string& key, const std::wstring& uri, bool user_initiated) {
        Navigation navigation{uri, user_initiated, Step::Push, std::nullopt};
        const auto known = engine_keys_.find(key);
        navigation.redirected = known != engine_keys_.end();
        navigation.id = navigation.redirected ? known->second : ++last_navigation_;
        engine_keys_[key] = navigation.id;
        const bool allowed = allowed_to_start(navigation);
        const std::string answer = "{\"op\":\"starting_answer\",\"key\":" + json::quote(key) +
                                   ",\"navigation\":" + std::to_string(navigation.id) + ",\"cancel\":";
        if (!allowed) {
            to_engine(answer + "true}");
            return;
        }
        if (current_ && current_->id != navigation.id) abandon();
        current_ = navigation;
        // The request is about to leave: the driver holds it until the program's handlers,
        // deferred or not, have said whether they answer it themselves.
        ComPtr<WebView> self(this);
        ask_program(navigation, [self, answer](const WebResourceResponse* response) {
            std::string line = answer + "false";
            if (response) {
                line += ",\"response\":{\"status\":" + std::to_string(response->status()) +
                        ",\"reason\":" + json::quote(utf8(response->reason())) +
                        ",\"headers\":" + json::quote(utf8(response->headers())) +
                        ",\"body\":" + json::quote(base64(response->text())) + "}";
            }
            self->to_engine(line + "}");
        });
    }

    const std::wstring& source() const { return source_; }
    bool zoom_control_enabled() const { return settings_->value(Settings::ZoomControl); }
    // The controller that owns this web view, while it is open.
    std::function<void(double)> user_zoom;

    // --- ICoreWebView2 ---

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (const HRESULT hr = enter("get_Settings"); FAILED(hr)) return hr;
        if (!settings) return E_POINTER;
        call("get_Settings");
        return hand_out<ICoreWebView2Settings>(settings_.Get(), settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (const HRESULT hr = enter("get_Source"); FAILED(hr)) return hr;
        call("get_Source").text("uri", source_);
        return copy_out(source_, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (const HRESULT hr = enter("Navigate"); FAILED(hr)) return hr;
        const HRESULT hr = absolute_uri(uri) ? S_OK : E_INVALIDARG;
        call("Navigate").text("uri", uri).result(hr);
        if (SUCCEEDED(hr) && engine_) to_engine("{\"op\":\"navigate\",\"uri\":" + json::quote(utf8(uri)) + "}");
        else if (SUCCEEDED(hr)) begin({uri, false, Step::Push, std::nullopt});
        return hr;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (const HRESULT hr = enter("NavigateToString"); FAILED(hr)) return hr;
        if (!html) return E_INVALIDARG;
        call("NavigateToString").text("html", html);
        if (engine_) {
            Navigation navigation{L"about:blank", false, Step::Push, std::nullopt};
            navigation.id = ++last_navigation_;
            ComPtr<WebView> self(this);
            post([self, navigation, html = utf8(html)] {
                if (self->closed() || !self->allowed_to_start(navigation)) return;
                if (self->current_) self->abandon();
                self->current_ = navigation;
                self->to_engine("{\"op\":\"navigate_to_string\",\"navigation\":" + std::to_string(navigation.id) +
                                ",\"html\":" + json::quote(html) + "}");
            });
            return S_OK;
        }
        begin({L"about:blank", false, Step::Push, std::nullopt});
        return S_OK;
    }
    STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
    STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
    STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
    STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
    STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
    STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
    STANDIN_NOT_IMPLEMENTED_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    STANDIN_NOT_IMPLEMENTED_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested_)
    STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (const HRESULT hr = enter("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
        if (!script) return E_INVALIDARG;
        const std::wstring script_id = std::to_wstring(++last_script_);
        scripts_[script_id] = script;
        call("AddScriptToExecuteOnDocumentCreated").text("script", script).text("id", script_id);
        to_engine("{\"op\":\"add_script\",\"id\":" + json::quote(utf8(script_id)) +
                  ",\"script\":" + json::quote(utf8(script)) + "}");
        if (handler) {
            ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
            ComPtr<WebView> self(this);
            post([self, done, script_id] {
                self->event("AddScriptToExecuteOnDocumentCreatedCompleted").text("id", script_id);
                done->Invoke(S_OK, script_id.c_str());
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR script_id) override {
        if (const HRESULT hr = enter("RemoveScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
        if (!script_id) return E_INVALIDARG;
        const bool known = scripts_.erase(script_id) > 0;
        call("RemoveScriptToExecuteOnDocumentCreated").text("id", script_id).flag("known", known);
        if (known) to_engine("{\"op\":\"remove_script\",\"id\":" + json::quote(utf8(script_id)) + "}");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (const HRESULT hr = enter("ExecuteScript"); FAILED(hr)) return hr;
        if (!script) return E_INVALIDARG;
        call("ExecuteScript").text("script", script);
        if (engine_) {
            const int number = ++last_execute_;
            pending_scripts_[number] = handler;
            to_engine("{\"op\":\"execute\",\"id\":" + std::to_string(number) +
                      ",\"script\":" + json::quote(utf8(script)) + "}");
            return S_OK;
        }
        // The page's scripts do not run here, except a reload of the document, which the
        // program's menu asks for this way.
        if (std::wstring_view(script) == L"location.reload()") begin({source_, false, Step::Replace, std::nullopt});
        if (handler) {
            ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            ComPtr<WebView> self(this);
            post([self, done] {
                self->event("ExecuteScriptCompleted").text("result", "null");
                done->Invoke(S_OK, L"null");
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler*) override {
        return not_implemented("CapturePreview");
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (const HRESULT hr = enter("Reload"); FAILED(hr)) return hr;
        call("Reload").text("uri", source_);
        if (engine_) {
            to_engine("{\"op\":\"reload\"}");
            return S_OK;
        }
        begin({source_, false, Step::Replace, std::nullopt});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        if (const HRESULT hr = enter("PostWebMessageAsJson"); FAILED(hr)) return hr;
        const std::string text = message ? utf8(message) : std::string();
        const HRESULT hr = message && json::parse(text) ? S_OK : E_INVALIDARG;
        call("PostWebMessageAsJson").text("json", message).result(hr);
        if (SUCCEEDED(hr)) post_to_engine(text);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        if (const HRESULT hr = enter("PostWebMessageAsString"); FAILED(hr)) return hr;
        if (!message) return E_INVALIDARG;
        call("PostWebMessageAsString").text("text", message);
        post_to_engine(json::quote(utf8(message)));
        return S_OK;
    }
    STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_)
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                         ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        return not_implemented("CallDevToolsProtocolMethod");
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return not_implemented("get_BrowserProcessId"); }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
        if (const HRESULT hr = enter("get_CanGoBack"); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = index_ > 0;
        call("get_CanGoBack").flag("value", *value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
        if (const HRESULT hr = enter("get_CanGoForward"); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = index_ + 1 < std::ssize(history_);
        call("get_CanGoForward").flag("value", *value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override {
        if (const HRESULT hr = enter("GoBack"); FAILED(hr)) return hr;
        const bool can = index_ > 0;
        call("GoBack").flag("moved", can);
        if (can) begin({history_[static_cast<std::size_t>(index_ - 1)], false, Step::Back, std::nullopt});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoForward() override {
        if (const HRESULT hr = enter("GoForward"); FAILED(hr)) return hr;
        const bool can = index_ + 1 < std::ssize(history_);
        call("GoForward").flag("moved", can);
        if (can) begin({history_[static_cast<std::size_t>(index_ + 1)], false, Step::Forward, std::nullopt});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
        return not_implemented("GetDevToolsProtocolEventReceiver");
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (const HRESULT hr = enter("Stop"); FAILED(hr)) return hr;
        call("Stop").flag("loading", current_.has_value());
        if (current_) abandon();
        return S_OK;
    }
    STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
    STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, document_title_changed_)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
        if (const HRESULT hr = enter("get_DocumentTitle"); FAILED(hr)) return hr;
        call("get_DocumentTitle").text("title", title_);
        return copy_out(title_, title);
    }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
        return not_implemented("AddHostObjectToScript");
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
        return not_implemented("RemoveHostObjectFromScript");
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        if (const HRESULT hr = enter("OpenDevToolsWindow"); FAILED(hr)) return hr;
        // The runtime opens nothing while the developer tools are turned off.
        call("OpenDevToolsWindow").flag("enabled", settings_->value(Settings::DevTools));
        return S_OK;
    }
    STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                  full_screen_changed_)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
        if (const HRESULT hr = enter("get_ContainsFullScreenElement"); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = full_screen_;
        call("get_ContainsFullScreenElement").flag("value", full_screen_);
        return S_OK;
    }
    STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, web_resource_requested_)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (const HRESULT hr = enter("AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
        if (!uri) return E_INVALIDARG;
        call("AddWebResourceRequestedFilter").text("uri", uri).integer("context", context);
        resource_filters_.emplace_back(uri, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (const HRESULT hr = enter("RemoveWebResourceRequestedFilter"); FAILED(hr)) return hr;
        if (!uri) return E_INVALIDARG;
        const auto removed = std::erase_if(resource_filters_, [&](const auto& f) {
            return f.first == uri && f.second == context;
        });
        call("RemoveWebResourceRequestedFilter").text("uri", uri).integer("context", context);
        return removed ? S_OK : E_INVALIDARG;
    }
    STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_requested_)

    // --- ICoreWebView2_2 to ICoreWebView2_4: downloads only ---

    STANDIN_NOT_IMPLEMENTED_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
        return not_implemented("NavigateWithWebResourceRequest");
    }
    STANDIN_NOT_IMPLEMENTED_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override {
        return not_implemented("get_CookieManager");
    }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override {
        return not_implemented("get_Environment");
    }
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override {
        return not_implemented("TrySuspend");
    }
    HRESULT STDMETHODCALLTYPE Resume() override { return not_implemented("Resume"); }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return not_implemented("get_IsSuspended"); }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                                COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
        return not_implemented("SetVirtualHostNameToFolderMapping");
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
        return not_implemented("ClearVirtualHostNameToFolderMapping");
    }
    STANDIN_NOT_IMPLEMENTED_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
    STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)

private:
    const char* label() const override { return "WebView"; }

    // A message for the top-level document the program knows of: the driver drops it when
    // another document has committed since, as the runtime does.
    void post_to_engine(const std::string& json_text) const {
        if (!settings_->value(Settings::WebMessage) || !settings_->value(Settings::Script)) return;
        to_engine("{\"op\":\"post\",\"document\":" + std::to_string(document_) +
                  ",\"json\":" + json::quote(json_text) + "}");
    }

    // Runs a task on this thread after a delay, from a timer of the thread's message loop.
    void later(DWORD delay_ms, std::function<void()> task) {
        struct Timer {
            static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD) {
                KillTimer(nullptr, id);
                const auto it = pending().find(id);
                if (it == pending().end()) return;
                auto run = std::move(it->second);
                pending().erase(it);
                Dispatcher::current()->post(std::move(run));
            }
            static std::map<UINT_PTR, std::function<void()>>& pending() {
                thread_local std::map<UINT_PTR, std::function<void()>> map;
                return map;
            }
        };
        const UINT_PTR id = SetTimer(nullptr, 0, delay_ms, &Timer::fire);
        if (id) Timer::pending()[id] = std::move(task);
    }

    void unlist() {
        const std::lock_guard guard(live_lock);
        if (const auto it = live.find(id()); it != live.end() && it->second == this) live.erase(it);
    }

    // NavigationStarting, then (unless cancelled) the commit, then NavigationCompleted, each
    // from its own message, so the program's loop turns between them as with the runtime.
    // Raises NavigationStarting; false when a handler cancelled the navigation.
    bool allowed_to_start(const Navigation& navigation) {
        auto args = make<NavigationStartingArgs>(navigation.uri, navigation.user_initiated, navigation.redirected,
                                                 navigation.id);
        const std::int64_t handlers = navigation_starting_.raise(this, args.Get());
        event("NavigationStarting").text("uri", navigation.uri).flag("user_initiated", navigation.user_initiated)
            .flag("is_redirected", navigation.redirected)
            .integer("navigation_id", static_cast<std::int64_t>(navigation.id))
            .integer("handlers", handlers)
            .flag("cancel", args->cancel());
        if (!args->cancel()) return true;
        // A cancelled navigation still completes, unsuccessfully.
        ComPtr<WebView> self(this);
        post([self, navigation] {
            self->completed(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        });
        return false;
    }

    void starting(const Navigation& navigation) {
        if (closed() || !allowed_to_start(navigation)) return;
        ComPtr<WebView> self(this);
        if (current_) abandon();  // a new navigation replaces one still loading
        current_ = navigation;
        post([self, navigation] { self->commit(navigation); });
    }

    // The document's request, before it leaves: when a filter matches, WebResourceRequested,
    // and then the response a handler put, once the handlers have returned and any deferral
    // has completed (null when nobody answered: the request goes out as it is).
    void ask_program(const Navigation& navigation, std::function<void(const WebResourceResponse*)> then) {
        const bool filtered = std::any_of(resource_filters_.begin(), resource_filters_.end(), [&](const auto& f) {
            return (f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT ||
                    f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) &&
                   matches_pattern(f.first.c_str(), navigation.uri.c_str());
        });
        if (!filtered) {
            then(nullptr);
            return;
        }
        auto args = make<WebResourceRequestedArgs>(navigation.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        const std::int64_t handlers = web_resource_requested_.raise(this, args.Get());
        ComPtr<WebView> self(this);
        args->finish([self, args, navigation, handlers, then = std::move(then)] {
            const WebResourceResponse* response = args->response();
            {
                auto record = self->event("WebResourceRequested");
                record.text("uri", navigation.uri).integer("navigation_id", static_cast<std::int64_t>(navigation.id))
                    .integer("handlers", handlers).flag("deferred", args->deferred())
                    .flag("responded", response != nullptr);
                if (response)
                    record.integer("status", response->status()).text("headers", response->headers())
                        .text("content", response->text());
            }
            if (self->closed()) return;
            then(response);
        });
    }

    // A handler's response answers the document, and then nothing is fetched and nothing
    // can fail.
    void commit(const Navigation& planned) {
        if (closed() || !current_ || current_->id != planned.id) return;
        ComPtr<WebView> self(this);
        ask_program(planned, [self, planned](const WebResourceResponse* response) {
            Navigation navigation = planned;
            if (response) navigation.failure.reset();
            self->commit_answered(navigation);
        });
    }

    void commit_answered(const Navigation& navigation) {
        if (closed() || !current_ || current_->id != navigation.id) return;
        switch (navigation.step) {
            case Step::Push:
                history_.resize(static_cast<std::size_t>(index_ + 1));
                history_.push_back(navigation.uri);
                ++index_;
                break;
            case Step::Replace:
                if (index_ < 0) {
                    history_.push_back(navigation.uri);
                    index_ = 0;
                } else {
                    history_[static_cast<std::size_t>(index_)] = navigation.uri;
                }
                break;
            case Step::Back: --index_; break;
            case Step::Forward: ++index_; break;
        }
        show_document(navigation, navigation.failure.has_value());
        ComPtr<WebView> self(this);
        post([self, navigation] {
            if (self->closed() || !self->current_ || self->current_->id != navigation.id) return;
            self->current_.reset();
            self->completed(navigation, !navigation.failure,
                            navigation.failure.value_or(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
        });
    }

    // A new document in place: the source, ContentLoading and the history, as the runtime
    // tells of a commit.
    void show_document(const Navigation& navigation, bool error_page) {
        ++document_;
        if (source_ != navigation.uri) {
            source_ = navigation.uri;
            auto args = make<SourceChangedArgs>();
            const std::int64_t handlers = source_changed_.raise(this, args.Get());
            event("SourceChanged").text("uri", source_).flag("is_new_document", true)
                .integer("handlers", handlers);
        }
        auto loading = make<ContentLoadingArgs>(error_page, navigation.id);
        const std::int64_t loading_handlers = content_loading_.raise(this, loading.Get());
        event("ContentLoading").integer("navigation_id", static_cast<std::int64_t>(navigation.id))
            .flag("is_error_page", error_page).integer("handlers", loading_handlers);
        const std::int64_t history_handlers = history_changed_.raise(this, nullptr);
        event("HistoryChanged").flag("can_go_back", index_ > 0).flag("can_go_forward", index_ + 1 < std::ssize(history_))
            .integer("handlers", history_handlers);
    }

    void abandon() {
        const Navigation navigation = *current_;
        current_.reset();
        completed(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }

    void completed(const Navigation& navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        if (closed()) return;
        if (engine_) engine_done_.insert(navigation.id);
        auto args = make<NavigationCompletedArgs>(success, status, navigation.id);
        const std::int64_t handlers = navigation_completed_.raise(this, args.Get());
        event("NavigationCompleted").text("uri", navigation.uri)
            .integer("navigation_id", static_cast<std::int64_t>(navigation.id)).flag("is_success", success)
            .integer("web_error_status", status)
            .integer("handlers", handlers);
    }

    ComPtr<Settings> settings_;
    std::wstring source_ = L"about:blank";
    std::wstring title_;
    std::vector<std::wstring> history_;
    std::ptrdiff_t index_ = -1;
    UINT64 last_navigation_ = 0;
    std::optional<Navigation> current_;  // started and not completed yet
    int last_script_ = 0;
    std::map<std::wstring, std::wstring> scripts_;
    bool full_screen_ = false;

    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
    Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> resource_filters_;
    // Counts the documents committed in this web view.
    std::uint64_t document_ = 0;
    std::shared_ptr<EngineLink> engine_;
    // Driver request keys (one per main-frame navigation, its redirects included) and their
    // navigation numbers.
    std::map<std::string, UINT64> engine_keys_;
    std::set<UINT64> engine_done_;
    int last_execute_ = 0;
    std::map<int, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> pending_scripts_;
};

// --- The controller -----------------------------------------------------------------------

class Controller final : public Unknown<ICoreWebView2Controller, IID_ICoreWebView2Controller>, Part {
public:
    Controller(std::shared_ptr<Shared> shared, HWND parent)
        : Part(shared, "Controller."), view_(make<WebView>(shared)), parent_(parent) {
        // The controller outlives its web view's open state: Close clears this first.
        view_->user_zoom = [this](double value) { zoom_by_user(value); };
    }
    ~Controller() override { view_->user_zoom = nullptr; }
    WebView* view() const { return view_.Get(); }

    // The user zooms the page (Ctrl with the wheel or the keys, a pinch): only while the
    // settings allow it, within the runtime's range, and always told.
    void zoom_by_user(double value) {
        if (closed()) return;
        if (!view_->zoom_control_enabled()) return;
        value = value < 0.25 ? 0.25 : value > 5.0 ? 5.0 : value;
        if (value == zoom_) return;
        zoom_ = value;
        tell_zoom(value);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        if (const HRESULT hr = enter("get_IsVisible"); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = visible_;
        call("get_IsVisible").flag("value", visible_);
        return S_OK;
    }
    // The page's document.visibilityState follows IsVisible alone: the web view, a child
    // window, is not told when its top-level window is minimised or restored.
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        if (const HRESULT hr = enter("put_IsVisible"); FAILED(hr)) return hr;
        const bool was = visible_;
        visible_ = value != FALSE;
        call("put_IsVisible").flag("value", visible_);
        if (visible_ != was) event("DocumentVisibilityChanged").text("visibility_state", visible_ ? "visible" : "hidden");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (const HRESULT hr = enter("get_Bounds"); FAILED(hr)) return hr;
        if (!bounds) return E_POINTER;
        *bounds = bounds_;
        call("get_Bounds").raw("bounds", rect_text(bounds_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (const HRESULT hr = enter("put_Bounds"); FAILED(hr)) return hr;
        bounds_ = bounds;
        call("put_Bounds").raw("bounds", rect_text(bounds));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
        if (const HRESULT hr = enter("get_ZoomFactor"); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = zoom_;
        call("get_ZoomFactor").number("value", zoom_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        if (const HRESULT hr = enter("put_ZoomFactor"); FAILED(hr)) return hr;
        call("put_ZoomFactor").number("value", value);
        zoom(value);
        return S_OK;
    }
    STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_changed_)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double value) override {
        if (const HRESULT hr = enter("SetBoundsAndZoomFactor"); FAILED(hr)) return hr;
        bounds_ = bounds;
        call("SetBoundsAndZoomFactor").raw("bounds", rect_text(bounds)).number("zoom", value);
        zoom(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (const HRESULT hr = enter("MoveFocus"); FAILED(hr)) return hr;
        call("MoveFocus").integer("reason", reason);
        // Keys reach the page only once the focus is inside the web view; a new web view
        // does not take it by itself.
        if (focused_) return S_OK;
        focused_ = true;
        ComPtr<Controller> self(this);
        post([self] {
            if (self->closed()) return;
            const std::int64_t handlers = self->got_focus_.raise(self.Get(), nullptr);
            self->event("GotFocus").integer("handlers", handlers);
        });
        return S_OK;
    }
    STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, move_focus_requested_)
    STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
    STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
    STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, accelerator_key_pressed_)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (const HRESULT hr = enter("get_ParentWindow"); FAILED(hr)) return hr;
        if (!parent) return E_POINTER;
        *parent = parent_;
        call("get_ParentWindow");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        if (const HRESULT hr = enter("put_ParentWindow"); FAILED(hr)) return hr;
        parent_ = parent;
        call("put_ParentWindow").flag("is_window", IsWindow(parent) != FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (const HRESULT hr = enter("NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
        call("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!shared_->dispatcher->on_thread()) return enter("Close");
        call("Close").flag("already_closed", closed());
        if (closed()) return S_OK;
        shared_->closed = true;
        view_->close();
        zoom_changed_.clear();
        move_focus_requested_.clear();
        got_focus_.clear();
        lost_focus_.clear();
        accelerator_key_pressed_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (const HRESULT hr = enter("get_CoreWebView2"); FAILED(hr)) return hr;
        if (!view) return E_POINTER;
        call("get_CoreWebView2");
        return hand_out<ICoreWebView2>(view_.Get(), view);
    }

private:
    const char* label() const override { return "Controller"; }
    static std::string rect_text(const RECT& r) {
        return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + "]";
    }
    // The runtime keeps the zoom within 25% to 500%. A factor the program sets within that
    // range takes effect at once and raises nothing; one it had to bring into the range, and
    // every zoom of the user's, raises ZoomFactorChanged later.
    void zoom(double value) {
        const double normal = value < 0.25 ? 0.25 : value > 5.0 ? 5.0 : value;
        if (normal == zoom_) return;
        zoom_ = normal;
        if (normal == value) return;
        tell_zoom(normal);
    }
    void tell_zoom(double value) {
        ComPtr<Controller> self(this);
        post([self, value] {
            if (self->closed()) return;
            const std::int64_t handlers = self->zoom_changed_.raise(self.Get(), nullptr);
            self->event("ZoomFactorChanged").number("value", value)
                .integer("handlers", handlers);
        });
    }

    ComPtr<WebView> view_;
    HWND parent_;
    RECT bounds_{};
    bool visible_ = true;
    bool focused_ = false;
    double zoom_ = 1.0;
    Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
    Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
    Handlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

// --- The environment ----------------------------------------------------------------------

std::atomic<int> last_webview{0};

class Environment final : public Unknown<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    Environment(Dispatcher* dispatcher, std::wstring folder)
        : dispatcher_(dispatcher), folder_(std::move(folder)) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        HRESULT hr = S_OK;
        if (!dispatcher_->on_thread()) hr = RPC_E_WRONG_THREAD;
        else if (!handler) hr = E_POINTER;
        else if (!IsWindow(parent)) hr = E_INVALIDARG;
        const int id = SUCCEEDED(hr) ? ++last_webview : 0;
        Record("call", "Environment.CreateCoreWebView2Controller")
            .flag("parent_is_window", IsWindow(parent) != FALSE).integer("webview", id).result(hr);
        if (FAILED(hr)) return hr;
        auto controller = make<Controller>(std::make_shared<Shared>(Shared{dispatcher_, id}), parent);
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        const StageOutcome outcome = start_stage("controller");
        if (outcome.never) {
            dispatcher_->post([controller, done, id] { Record("event", "ControllerCreationPending").integer("webview", id); });
            return S_OK;
        }
        if (FAILED(outcome.hr)) {
            dispatcher_->post([done, id, hr = outcome.hr] {
                Record("event", "ControllerCreated").integer("webview", id).result(hr);
                done->Invoke(hr, nullptr);
            });
            return S_OK;
        }
        dispatcher_->post([controller, done, id] {
            controller->view()->list();
            controller->view()->connect_engine();
            Record("event", "ControllerCreated").integer("webview", id);
            done->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        HRESULT hr = S_OK;
        if (!dispatcher_->on_thread()) hr = RPC_E_WRONG_THREAD;
        else if (!response) hr = E_POINTER;
        Record("call", "Environment.CreateWebResourceResponse").integer("status", status).result(hr);
        if (FAILED(hr)) return hr;
        auto made = make<WebResourceResponse>(content, status, reason ? reason : L"", headers ? headers : L"");
        return hand_out<ICoreWebView2WebResourceResponse>(made.Get(), response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        Record("call", "Environment.get_BrowserVersionString").text("version", kBrowserVersion);
        return copy_out(kBrowserVersion, version);
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                             EventRegistrationToken* token) override {
        const HRESULT hr = new_version_.add(handler, token);
        Record("call", "Environment.add_NewBrowserVersionAvailable")
            .integer("token", SUCCEEDED(hr) ? token->value : 0).result(hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        new_version_.remove(token);
        Record("call", "Environment.remove_NewBrowserVersionAvailable").integer("token", token.value);
        return S_OK;
    }

private:
    const char* label() const override { return "Environment"; }
    Dispatcher* dispatcher_;
    std::wstring folder_;
    Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
};

// --- Commands -----------------------------------------------------------------------------

ComPtr<WebView> target_of(const json::Value& command) {
    const std::lock_guard guard(live_lock);
    if (const json::Value* number = command.find("webview")) {
        const auto it = live.find(static_cast<int>(number->number));
        return it == live.end() ? nullptr : it->second;
    }
    return live.empty() ? nullptr : live.begin()->second;  // the oldest web view still open
}

}  // namespace

ComPtr<ICoreWebView2Environment> new_environment(std::wstring user_data_folder) {
    return make<Environment>(Dispatcher::current(), std::move(user_data_folder));
}

bool run_command(const json::Value& command) {
    const std::string name = command.string_or("event", "");
    if (name == "fail_uri") {
        Record("command", name).raw("line", command.raw);
        const std::wstring prefix = wide(command.string_or("prefix", ""));
        const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(command.number_or("status", 0));
        const std::lock_guard guard(rules_lock);
        std::erase_if(failing_prefixes, [&](const auto& rule) { return rule.first == prefix; });
        if (status != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN) failing_prefixes.emplace_back(prefix, status);
        return true;
    }
    const ComPtr<WebView> view = target_of(command);
    if (!view) return false;
    Record("command", name).integer("webview", view->number()).raw("line", command.raw);
    // Runs on the web view's own thread, later, like anything the page does.
    const json::Value copy = command;
    view->dispatcher()->post([view, copy, name] {
        const std::wstring uri = wide(copy.string_or("uri", utf8(view->source())));
        const bool user_initiated = copy.bool_or("user_initiated", true);
        if (name == "navigate") {
            view->navigate_from_page(uri, user_initiated, std::nullopt);
        } else if (name == "navigation_failed") {
            const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(
                copy.number_or("status", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED));
            view->navigate_from_page(uri, user_initiated, status);
        } else if (name == "web_message") {
            const json::Value* message = copy.find("json");
            if (!message) {
                Record("command", "invalid").text("error", "web_message without json").raw("line", copy.raw);
                return;
            }
            std::optional<std::string> text;
            if (message->type == json::Value::Type::String) text = message->text;
            view->receive_message(wide(copy.string_or("source", utf8(view->source()))), message->raw, text);
        } else if (name == "new_window") {
            view->request_new_window(uri, user_initiated);
        } else if (name == "permission") {
            view->request_permission(uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(copy.number_or("kind", 0)),
                                     user_initiated);
        } else if (name == "process_failed") {
            view->fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(copy.number_or("kind", 0)));
        } else if (name == "unresponsive") {
            view->stay_unresponsive(static_cast<int>(copy.number_or("times", 3)),
                                    static_cast<DWORD>(copy.number_or("interval_ms", 5000)));
        } else if (name == "download") {
            std::wstring file_name = wide(copy.string_or("file_name", ""));
            if (file_name.empty()) file_name = uri.substr(uri.find_last_of(L'/') + 1);
            view->download(uri, user_initiated, file_name, copy.string_or("content", ""));
        } else if (name == "user_zoom") {
            if (view->user_zoom) view->user_zoom(copy.number_or("value", 1.0));
        } else if (name == "title") {
            view->change_title(wide(copy.string_or("title", "")));
        } else if (name == "close_requested") {
            view->request_close();
        } else if (name == "full_screen") {
            view->change_full_screen(copy.bool_or("value", true));
        } else {
            Record("command", "unknown").raw("line", copy.raw);
        }
    });
    return true;
}

}  // namespace standin
