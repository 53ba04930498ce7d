// The stand-in's plumbing: strings, the log file, the dispatcher window and the command file.
#include "standin.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace standin {

// Converts strings, writes the log, runs queued tasks on the right thread and feeds in commands
// from a file. Dispatcher::post() queues a task and posts a message; the window procedure takes
// that message in the thread's own message loop and calls run_one(). While a HandlerScope is open,
// run_one() only counts the message, and the outermost scope posts it again when it closes. The
// same window's timer drives the polling, and poll_commands() passes each parsed line to
// run_command() in file order. A Record gathers one log line and writes it when destroyed.
std::string utf8(std::wstring_view text) {
    // The conversion call treats a length of zero as an error, so empty text returns early.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // and the string gets exactly the converted bytes.
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), count, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), count);
    return out;
}

HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    // On this path *out is already null, so the caller holds nothing to free.
    if (!*out) return E_OUTOFMEMORY;
    std::wmemcpy(*out, text.data(), text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

std::wstring environment_variable(const wchar_t* name) {
    // With no buffer the call returns the size including the terminator, and with one the length
    // without it: "abc" gives 4, then 3, and the resize drops the extra character. A variable set
    // to nothing ends up empty, just like an unset one.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// Goes through the comma-separated items, and the first one naming the stage decides. With
// "environment:0x80070005,controller:never" and stage "controller", the first item ends at 22,
// start becomes 23, and the second item gives never. An unnamed stage gets the default outcome,
// S_OK.
StageOutcome start_stage(std::string_view stage) {
    const std::string value = utf8(environment_variable(L"PELVAR_WEBVIEW2_START"));
    std::size_t start = 0;
    while (start <= value.size()) {
        // With no further comma, find gives npos and min turns it into the end of the text; start
        // then passes the size and the loop stops.
        const std::size_t end = std::min(value.find(',', start), value.size());
        const std::string_view item = std::string_view(value).substr(start, end - start);
        const std::size_t colon = item.find(':');
        if (colon != std::string_view::npos && item.substr(0, colon) == stage) {
            const std::string outcome(item.substr(colon + 1));
            if (outcome == "never") return {true, S_OK};
            // Base 0 accepts both 0x80070005 and a decimal number. The unsigned parse matters
            // because failure codes have the top bit set, which a signed 32-bit long cannot hold
            // as a positive number.
            return {false, static_cast<HRESULT>(std::strtoul(outcome.c_str(), nullptr, 0))};
        }
        start = end + 1;
    }
    return {};
}

namespace {

// Newer interfaces a program may ask for, by name, so the log reads without a GUID table.
#define STANDIN_IID(name) {&IID_##name, #name}
const struct {
    const IID* iid;
    const char* name;
} kKnownInterfaces[] = {
    STANDIN_IID(ICoreWebView2_2), STANDIN_IID(ICoreWebView2_3), STANDIN_IID(ICoreWebView2_4),
    STANDIN_IID(ICoreWebView2_5), STANDIN_IID(ICoreWebView2_6), STANDIN_IID(ICoreWebView2_7),
    STANDIN_IID(ICoreWebView2_8), STANDIN_IID(ICoreWebView2_9), STANDIN_IID(ICoreWebView2_10),
    STANDIN_IID(ICoreWebView2_11), STANDIN_IID(ICoreWebView2_12), STANDIN_IID(ICoreWebView2_13),
    STANDIN_IID(ICoreWebView2_14), STANDIN_IID(ICoreWebView2_15), STANDIN_IID(ICoreWebView2_16),
    STANDIN_IID(ICoreWebView2_17), STANDIN_IID(ICoreWebView2_18), STANDIN_IID(ICoreWebView2_19),
    STANDIN_IID(ICoreWebView2_20), STANDIN_IID(ICoreWebView2_21), STANDIN_IID(ICoreWebView2_22),
    STANDIN_IID(ICoreWebView2_23), STANDIN_IID(ICoreWebView2_24), STANDIN_IID(ICoreWebView2_25),
    STANDIN_IID(ICoreWebView2_26), STANDIN_IID(ICoreWebView2_27),
    STANDIN_IID(ICoreWebView2Controller2), STANDIN_IID(ICoreWebView2Controller3),
    STANDIN_IID(ICoreWebView2Controller4),
    STANDIN_IID(ICoreWebView2Environment2), STANDIN_IID(ICoreWebView2Environment3),
    STANDIN_IID(ICoreWebView2Environment4), STANDIN_IID(ICoreWebView2Environment5),
    STANDIN_IID(ICoreWebView2Environment6), STANDIN_IID(ICoreWebView2Environment7),
    STANDIN_IID(ICoreWebView2Environment8), STANDIN_IID(ICoreWebView2Environment9),
    STANDIN_IID(ICoreWebView2Environment10), STANDIN_IID(ICoreWebView2Environment11),
    STANDIN_IID(ICoreWebView2Environment12), STANDIN_IID(ICoreWebView2Environment13),
    STANDIN_IID(ICoreWebView2Environment14),
    STANDIN_IID(ICoreWebView2Settings2), STANDIN_IID(ICoreWebView2Settings3),
    STANDIN_IID(ICoreWebView2Settings4), STANDIN_IID(ICoreWebView2Settings5),
    STANDIN_IID(ICoreWebView2Settings6), STANDIN_IID(ICoreWebView2Settings7),
    STANDIN_IID(ICoreWebView2Settings8), STANDIN_IID(ICoreWebView2Settings9),
    STANDIN_IID(ICoreWebView2NavigationStartingEventArgs2), STANDIN_IID(ICoreWebView2NavigationStartingEventArgs3),
    STANDIN_IID(ICoreWebView2NavigationCompletedEventArgs2),
    STANDIN_IID(ICoreWebView2NewWindowRequestedEventArgs2), STANDIN_IID(ICoreWebView2NewWindowRequestedEventArgs3),
    STANDIN_IID(ICoreWebView2PermissionRequestedEventArgs2), STANDIN_IID(ICoreWebView2PermissionRequestedEventArgs3),
    STANDIN_IID(ICoreWebView2ProcessFailedEventArgs2), STANDIN_IID(ICoreWebView2ProcessFailedEventArgs3),
    STANDIN_IID(ICoreWebView2WebMessageReceivedEventArgs2),
};
#undef STANDIN_IID

// An interface missing from the table is still logged, as its GUID in braces: 38 characters and a
// terminator, which fit in 40.
std::string iid_text(REFIID iid) {
    for (const auto& known : kKnownInterfaces)
        if (IsEqualIID(iid, *known.iid)) return known.name;
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return utf8(text);
}

}  // namespace

// The temporary Record is destroyed at the end of this statement, and that writes the line.
void log_refused(const char* label, REFIID iid) {
    Record("call", std::string(label) + ".QueryInterface").text("interface", iid_text(iid)).result(E_NOINTERFACE);
}

EventRegistrationToken next_token() {
    // One counter serves every event on every thread, so a token is not reused between handler
    // lists. The first token is 1, leaving 0 unused.
    static std::atomic<std::int64_t> last{0};
    return EventRegistrationToken{++last};
}

// --- The log ------------------------------------------------------------------------------

namespace {

std::mutex log_lock;

// Opened for appending with every kind of sharing, so a test can read, truncate or delete
// it while the program runs, and a second process can write to the same file.
HANDLE log_file() {
    // Runs once, when the first record is written, so later changes to the variable have no
    // effect. With no path, or when opening fails, the handle is invalid and records are dropped.
    static HANDLE file = [] {
        const std::wstring path = environment_variable(L"PELVAR_WEBVIEW2_LOG");
        if (path.empty()) return INVALID_HANDLE_VALUE;
        return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }();
    return file;
}

}  // namespace

// Leaves the object open, as in {"pid":12,"call":"X", for the fields to be appended; the
// destructor adds the closing brace.
Record::Record(const char* kind, std::string_view name) : event_(std::string_view(kind) == "event") {
    line_ = "{\"pid\":" + std::to_string(GetCurrentProcessId()) + ",\"" + kind + "\":" + json::quote(name);
}

Record::~Record() {
    if (line_.empty()) return;  // moved from
    if (event_) {
        // When the entry was written, after the handlers returned, in 100-ns units since 1601
        // (FILETIME): tests order other processes' starts against it.
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        // FILETIME holds its 64-bit count in two halves, so the high one is shifted up by 32 bits.
        // Only events get this field.
        integer("at", static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                                now.dwLowDateTime));
    }
    line_ += "}\n";
    const std::lock_guard guard(log_lock);
    const HANDLE file = log_file();
    if (file == INVALID_HANDLE_VALUE) return;
    // One write per line: appends from several processes never interleave within a line.
    DWORD written = 0;
    WriteFile(file, line_.data(), static_cast<DWORD>(line_.size()), &written, nullptr);
}

Record& Record::text(const char* key, std::string_view value) {
    // Quotes here and passes on finished JSON, since raw() escapes the key but not the value.
    return raw(key, json::quote(value));
}

Record& Record::text(const char* key, const wchar_t* value) {
    return raw(key, value ? json::quote(utf8(value)) : std::string("null"));
}

Record& Record::flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }

Record& Record::number(const char* key, double value) {
    char text[32];
    // 17 significant digits bring back the same double when read, though 0.1 then shows as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return raw(key, text);
}

Record& Record::integer(const char* key, std::int64_t value) { return raw(key, std::to_string(value)); }

Record& Record::raw(const char* key, std::string_view json) {
    // The comma needs no check for a first field, because the constructor has already written pid
    // and the kind.
    line_ += ",";
    line_ += json::quote(key);
    line_ += ":";
    line_ += json;
    return *this;
}

Record& Record::result(HRESULT hr) { return FAILED(hr) ? text("hr", hex(hr)) : *this; }

// --- The dispatcher -----------------------------------------------------------------------

namespace {

constexpr UINT kRunTask = WM_APP + 1;
// Posted while handlers run, so that a nested loop always has a message to take.
constexpr UINT kSentinel = WM_APP + 2;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = 50;
const wchar_t kWindowClass[] = L"PelvarWebView2StandInDispatcher";

HINSTANCE this_module() {
    HMODULE module = nullptr;
    // Looks up the module by an address inside it, so the window class belongs to this library
    // rather than to the program that loaded it. The reference count is left alone, so nothing has
    // to be released.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

}  // namespace

Dispatcher* Dispatcher::current() {
    // One per thread, because a window's messages reach only the thread that created it.
    thread_local Dispatcher* dispatcher = nullptr;
    if (!dispatcher) dispatcher = new Dispatcher();  // lives as long as the process
    return dispatcher;
}

Dispatcher::Dispatcher() : thread_(GetCurrentThreadId()) {
    InitializeCriticalSection(&lock_);
    // A window class is registered once per process, while each thread's dispatcher makes its own
    // window from it.
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Dispatcher::procedure;
        window_class.hInstance = this_module();
        window_class.lpszClassName = kWindowClass;
        return RegisterClassExW(&window_class) != 0;
    }();
    (void)registered;
    // A message-only window: it is never visible and exists just to receive posted messages and
    // timer ticks.
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
    // Messages sent while the window was being created arrive before this line; procedure() then
    // finds a null self and uses the default handling.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void Dispatcher::post(std::function<void()> task) {
    EnterCriticalSection(&lock_);
    // The task is queued before its message is posted, so the message cannot arrive ahead of it.
    // Other threads may call this; the task still runs on the window's thread.
    queue_.push_back(std::move(task));
    LeaveCriticalSection(&lock_);
    PostMessageW(window_, kRunTask, 0, 0);
}

void Dispatcher::run_one() {
    // The message is already used up but its task must wait, so it is counted in held_ and the
    // task keeps its place in the queue.
    if (HandlerScope::active()) {
        ++held_;
        return;
    }
    EnterCriticalSection(&lock_);
    if (queue_.empty()) {
        LeaveCriticalSection(&lock_);
        return;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    LeaveCriticalSection(&lock_);
    // Runs outside the lock, so other threads can post meanwhile and the task itself may post
    // more.
    task();
}

void Dispatcher::start_polling(std::function<void()> poll) {
    // The first poll function stays; later calls change nothing and start no second timer.
    if (poll_) return;
    poll_ = std::move(poll);
    SetTimer(window_, kPollTimer, kPollMilliseconds, nullptr);
}

LRESULT CALLBACK Dispatcher::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Dispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunTask) {
        self->run_one();
        return 0;
    }
    if (self && message == WM_TIMER && wparam == kPollTimer) {
        // A tick during handlers is dropped rather than held, as the timer repeats and a later
        // tick picks up the same commands.
        if (!HandlerScope::active()) self->poll_();
        return 0;
    }
    if (message == kSentinel) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

// --- Handler scopes -----------------------------------------------------------------------

namespace {

// Kept per thread, so handlers running on one thread do not hold back the tasks of another.
thread_local int handler_depth = 0;
thread_local const char* handler_event = "";
thread_local bool nested_loop = false;
thread_local HHOOK message_hook = nullptr;

// Called by GetMessage and PeekMessage for each message they return.
LRESULT CALLBACK message_taken(int code, WPARAM wparam, LPARAM lparam) {
    // Only messages taken off the queue count; a peek that leaves the message in place does not.
    if (code == HC_ACTION && wparam == PM_REMOVE && handler_depth > 0) nested_loop = true;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

HandlerScope::HandlerScope(const char* event) : outermost_(handler_depth == 0) {
    ++handler_depth;
    // A scope inside another only raises the depth. The hook, the event name and the nested-loop
    // flag belong to the outermost one.
    if (!outermost_) return;
    handler_event = event;
    nested_loop = false;
    message_hook = SetWindowsHookExW(WH_GETMESSAGE, &message_taken, nullptr, GetCurrentThreadId());
    // Without it, a nested loop on an empty queue would block with nothing to take and go
    // unnoticed. If no loop takes it, the normal message loop does later, and procedure() ignores
    // it.
    PostMessageW(Dispatcher::current()->window_, kSentinel, 0, 0);
}

HandlerScope::~HandlerScope() {
    // Comes first so that active() is false again before the held messages are posted; otherwise a
    // task taken after that would be held once more.
    --handler_depth;
    if (!outermost_) return;
    if (message_hook) UnhookWindowsHookEx(message_hook);
    message_hook = nullptr;
    if (nested_loop) Record("event", "NestedMessageLoop").text("during", handler_event);
    nested_loop = false;
    Dispatcher* dispatcher = Dispatcher::current();
    // One message for each one held, so three held messages give three queued tasks another turn,
    // in their old order.
    for (; dispatcher->held_ > 0; --dispatcher->held_) PostMessageW(dispatcher->window_, kRunTask, 0, 0);
}

bool HandlerScope::active() { return handler_depth > 0; }

// --- Deferrals ----------------------------------------------------------------------------

HRESULT Deferral::Complete() {
    if (completed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    completed_ = true;
    // Emptied before the call, so the continuation runs once at most and what it captured is
    // released afterwards.
    if (then_) std::exchange(then_, nullptr)();
    return S_OK;
}

// Holds one continuation: a second call before completion replaces the first.
void Deferral::when_complete(std::function<void()> then) {
    if (completed_) then();
    else then_ = std::move(then);
}

// --- The command file ---------------------------------------------------------------------

namespace {

// One for the whole process, so a command is read once even when several threads poll. The other
// fields are touched only with the lock held.
struct CommandFile {
    std::mutex lock;
    LONGLONG offset = 0;
    std::string partial;                // a line not yet ended by its newline
    std::vector<json::Value> waiting;   // commands whose web view does not exist yet
};

CommandFile& commands() {
    static CommandFile file;
    return file;
}

// Bytes appended since the last read; the file may not exist yet.
std::string read_new_bytes(const std::wstring& path, LONGLONG& offset) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The offset stays unchanged, so reading starts from the same place once the file can be
    // opened.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    if (SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
        char buffer[8192];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    }
    CloseHandle(file);
    // Advances by the bytes actually read, so a failed seek or an early end skips nothing.
    offset += static_cast<LONGLONG>(bytes.size());
    return bytes;
}

}  // namespace

void poll_commands() {
    static const std::wstring path = environment_variable(L"PELVAR_WEBVIEW2_COMMANDS");
    if (path.empty()) return;
    CommandFile& file = commands();
    // Held while run_command() runs as well. The mutex is not recursive, so a command must not
    // lead back into this function on the same thread.
    const std::lock_guard guard(file.lock);
    // A line may arrive in pieces: '{"a"' waits here until a later poll adds ':1}' and the
    // newline.
    file.partial += read_new_bytes(path, file.offset);
    std::size_t end;
    while ((end = file.partial.find('\n')) != std::string::npos) {
        std::string line = file.partial.substr(0, end);
        file.partial.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto command = json::parse(line);
        if (!command || command->type != json::Value::Type::Object) {
            // A bad line is logged and dropped, so it does not block the commands after it.
            Record("command", "invalid").text("line", line);
            continue;
        }
        file.waiting.push_back(std::move(*command));
    }
    // In order: a command that waits for its web view holds back the ones after it.
    std::size_t done = 0;
    while (done < file.waiting.size() && run_command(file.waiting[done])) ++done;
    // Drops only what ran. With three waiting and the second returning false, done is 1, one is
    // erased and two are tried again at the next poll.
    file.waiting.erase(file.waiting.begin(), file.waiting.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace standin
