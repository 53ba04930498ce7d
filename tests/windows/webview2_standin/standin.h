// Shared parts of the test-only WebView2 engine stand-in: COM plumbing, the log, and the
// hidden window that runs every callback later on the thread that made the environment.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wrl/client.h>

#include "WebView2.h"
#include "json.h"

namespace standin {

using Microsoft::WRL::ComPtr;

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// Strings handed to the caller are theirs to CoTaskMemFree.
HRESULT copy_out(std::wstring_view text, LPWSTR* out);
std::string hex(HRESULT hr);
// The environment variable's value, or nothing when unset.
std::wstring environment_variable(const wchar_t* name);

// How a start-up stage ends, from PELVAR_WEBVIEW2_START ("environment:0x80070005",
// "controller:never", several separated by commas): the HRESULT its completion handler gets
// (S_OK unless the variable names the stage), or never, when the handler is never called.
struct StageOutcome {
    bool never = false;
    HRESULT hr = S_OK;
};
StageOutcome start_stage(std::string_view stage);

// One JSON object on one line of the file named by PELVAR_WEBVIEW2_LOG, written when the
// record goes out of scope. kind is "call" (the program called in), "event" (the stand-in
// called the program) or "command" (a line read from the command file).
class Record {
public:
    Record(const char* kind, std::string_view name);
    ~Record();
    Record(Record&& other) noexcept : line_(std::move(other.line_)), event_(other.event_) { other.line_.clear(); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    Record& text(const char* key, std::string_view value);
    Record& text(const char* key, const wchar_t* value);  // null becomes JSON null
    Record& text(const char* key, const std::wstring& value) { return text(key, value.c_str()); }
    Record& flag(const char* key, bool value);
    Record& number(const char* key, double value);
    Record& integer(const char* key, std::int64_t value);
    Record& raw(const char* key, std::string_view json);
    // Only failures are written: a record without "hr" succeeded.
    Record& result(HRESULT hr);

private:
    std::string line_;
    bool event_;
};

// Runs tasks on the thread that made it, from its message loop, in the order posted.
class Dispatcher {
public:
    // The dispatcher of the calling thread, made on first use.
    static Dispatcher* current();
    void post(std::function<void()> task);
    bool on_thread() const { return GetCurrentThreadId() == thread_; }
    // Polls the command file from this thread's message loop.
    void start_polling(std::function<void()> poll);

private:
    Dispatcher();
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_one();
    friend class HandlerScope;

    HWND window_ = nullptr;
    // Task messages taken while handlers ran, whose tasks are still queued.
    std::size_t held_ = 0;
    DWORD thread_ = 0;
    CRITICAL_SECTION lock_;
    std::deque<std::function<void()>> queue_;
    std::function<void()> poll_;
};

void log_refused(const char* label, REFIID iid);

// IUnknown for an object that answers one interface (and IUnknown) and nothing newer.
template <class I, const IID& Id>
class Unknown : public I {
public:
    virtual ~Unknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Id)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        refused(iid);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // The name in the log of a refused QueryInterface (the program probing for a newer
    // interface); nothing is logged without one.
    virtual const char* label() const { return nullptr; }

private:
    void refused(REFIID iid) const {
        if (const char* name = label()) log_refused(name, iid);
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Makes an object whose only reference is the returned one.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
    ComPtr<T> object;
    object.Attach(new T(std::forward<A>(args)...));
    return object;
}

EventRegistrationToken next_token();

// A new reference for the caller. (ComPtr::CopyTo to a base interface would ask __uuidof,
// which mingw-w64 cannot answer for the SDK's interfaces.)
template <class I>
HRESULT hand_out(I* object, I** out) {
    if (!out) return E_POINTER;
    *out = object;
    if (object) object->AddRef();
    return S_OK;
}

// While the program's handlers for an event run: the runtime does not support a nested
// message loop or modal UI inside them (threading-model page, "Reentrancy"). Any message the
// thread takes from its queue meanwhile is such a loop; it is logged as a "NestedMessageLoop"
// event naming the event, and the stand-in's own tasks wait until the handlers have returned,
// as the runtime raises nothing re-entrantly.
class HandlerScope {
public:
    explicit HandlerScope(const char* event);
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    // True while some event's handlers are running on this thread.
    static bool active();

private:
    bool outermost_;
};

// Handlers registered for one event, called in the order they were added.
template <class H>
class Handlers {
public:
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        *token = next_token();
        list_.emplace_back(token->value, ComPtr<H>(handler));
        return S_OK;
    }
    void remove(EventRegistrationToken token) {
        std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    }
    // The event's name, for the log of a nested message loop.
    void name(const char* event) { name_ = event; }
    // Returns how many handlers it called.
    template <class... A>
    std::int64_t raise(A... args) {
        const auto copy = list_;  // handlers may add or remove handlers
        const HandlerScope scope(name_);
        for (const auto& entry : copy) entry.second->Invoke(args...);
        return static_cast<std::int64_t>(copy.size());
    }
    std::size_t size() const { return list_.size(); }
    void clear() { list_.clear(); }

private:
    std::vector<std::pair<std::int64_t, ComPtr<H>>> list_;
    const char* name_ = "";
};

// A deferral: the event's outcome is taken when it completes instead of when handlers return.
class Deferral : public Unknown<ICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
public:
    HRESULT STDMETHODCALLTYPE Complete() override;
    // Runs then directly when already completed, or at completion.
    void when_complete(std::function<void()> then);

private:
    bool completed_ = false;
    std::function<void()> then_;
};

// What the stand-in reports as the installed runtime's version.
inline constexpr wchar_t kBrowserVersion[] = L"131.0.2903.70";

// An environment whose callbacks run on the calling thread's dispatcher.
ComPtr<ICoreWebView2Environment> new_environment(std::wstring user_data_folder);

// Commands from the file named by PELVAR_WEBVIEW2_COMMANDS (see README.md).
// Returns false while the command waits for a web view that does not exist yet.
bool run_command(const json::Value& command);
// Reads lines appended since the last call and runs them in order.
void poll_commands();

}  // namespace standin
