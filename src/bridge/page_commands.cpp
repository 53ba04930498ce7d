#include "bridge/page_commands.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "bridge/command_args.h"
#include "bridge/save_file_command.h"
#include "bridge/save_transfers.h"
#include "shell/base/path_text.h"
#include "shell/window/main_window.h"

namespace pelvar::bridge {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// One page request as its command sees it.
struct Call {
    const App& app;
    IpcRequest& request;
    const Responder& responder;
    const UpdateCommands& updates;
};

void open_external(const Call& c) {
    auto url = text_arg(c.request, "url");
    if (!url) return c.responder.reject(url.error());
    // Byte-exact prefixes: other schemes, other letter case and leading blanks open nothing.
    if (starts_with(*url, "http://") || starts_with(*url, "https://")) (void)c.app.facility<Opener>().open_url(*url);
    c.responder.resolve(nullptr);
}

void attention(const Call& c) {
    auto& window = c.request.window;
    if (!window || window->web_view_count() != 1) return c.responder.reject(kNotSingleWebView);
    auto focused = window->has_focus();
    if (!focused || !focused.value()) (void)window->request_attention();
    c.responder.resolve(nullptr);
}

void notify(const Call& c) {
    auto title = text_arg(c.request, "title");
    if (!title) return c.responder.reject(title.error());
    auto body = text_arg(c.request, "body");
    if (!body) return c.responder.reject(body.error());
    (void)c.app.facility<Notifier>().show(*title, *body);
    c.responder.resolve(nullptr);
}

void reveal_path(const Call& c) {
    auto path = text_arg(c.request, "path");
    if (!path) return c.responder.reject(path.error());
    if (!path->empty()) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(path_from_utf8(*path), error);
        if (!error && std::filesystem::exists(absolute, error) && !error) (void)c.app.facility<Opener>().reveal(absolute);
    }
    c.responder.resolve(nullptr);
}

void check_updates(const Call& c) {
    c.app.spawn([app = c.app, responder = c.responder, check = c.updates.check] {
        responder.resolve_ordered(check(app));
    });
}

using Command = void (*)(const Call&);

// The eight page commands; `save_file` and `check_updates` answer later, from a task.
constexpr std::pair<std::string_view, Command> kPageCommands[] = {
    {"open_external", open_external},
    {"attention", attention},
    {"notify", notify},
    {"save_file", [](const Call& c) { run_save_file(c.app, c.request, c.responder); }},
    {"reveal_path", reveal_path},
    {"update_state", [](const Call& c) { c.responder.resolve_ordered(c.updates.state(c.app)); }},
    {"check_updates", check_updates},
    {"install_update",
     [](const Call& c) {
         c.updates.install(c.app, [responder = c.responder](nlohmann::ordered_json record) {
             responder.resolve_ordered(record);
         });
     }},
};

// The two commands that hand their work to a task and answer from it.
bool answers_from_task(std::string_view name) { return name == "save_file" || name == "check_updates"; }

// Page requests take turns: an immediate command is answered before the next request is
// taken, also when its answer waits for a system installer while the event loop turns
// (the window keeps painting, and the requests that arrive meanwhile wait here in order).
// The asynchronous commands give the turn up as soon as their task is started.
class Turns : public std::enable_shared_from_this<Turns> {
public:
    using Run = std::function<void(App, IpcRequest, Responder)>;
    explicit Turns(Run run) : run_(std::move(run)) {}

    void offer(App app, IpcRequest request, Responder responder) {
        bool full = false;
        {
            std::lock_guard lock(mutex_);
            if (!busy_ && waiting_.empty()) {
                busy_ = true;
            } else if (waiting_.size() < kMaxWaitingRequests) {
                waiting_.emplace_back(std::move(request), std::move(responder));
                return;
            } else {
                // A page that loops on a command while another holds the turn would
                // otherwise grow the line without end.
                full = true;
            }
        }
        if (full) return responder.reject(kTooManyWaiting);
        take(std::move(app), std::move(request), std::move(responder));
    }

private:
    // Runs one request while holding the turn.
    void take(App app, IpcRequest request, Responder responder) {
        if (answers_from_task(request.command)) {
            run_(app, std::move(request), std::move(responder));
            return give_up(app);
        }
        auto self = shared_from_this();
        run_(app, std::move(request), responder.then([self, app] { self->give_up(app); }));
    }

    // The next waiting request runs in a job of its own: the answer that gave the turn up
    // may come from inside a command.
    void give_up(App app) {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                busy_ = false;
                return;
            }
        }
        app.post([self = shared_from_this(), app] {
            std::pair<IpcRequest, Responder> next;
            {
                std::lock_guard lock(self->mutex_);
                next = std::move(self->waiting_.front());
                self->waiting_.pop_front();
            }
            self->take(app, std::move(next.first), std::move(next.second));
        });
    }

    Run run_;
    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::pair<IpcRequest, Responder>> waiting_;
};

Command find_page_command(std::string_view name) {
    auto found = std::ranges::find(kPageCommands, name, &std::pair<std::string_view, Command>::first);
    return found == std::end(kPageCommands) ? nullptr : found->second;
}

// Facility commands are refused by the access rules rather than reported unknown.
bool is_known_command(const App& app, const std::string& name) {
    return is_page_command(name) || starts_with(name, "plugin:") ||
           is_catalogued_command(app.settings().access, name);
}

}  // namespace

bool is_page_command(const std::string& name) { return find_page_command(name) != nullptr; }

void handle_page_request(const App& app, const AccessTable& table, IpcRequest request,
                         const Responder& responder, const UpdateCommands& updates) {
    const std::string& name = request.command;
    if (!is_known_command(app, name)) return responder.reject("Command " + name + " not found");
    if (auto granted = check_access(table, request); !granted) return responder.reject(granted.error());
    // A granted name that no command serves: a facility command someone granted.
    Command command = find_page_command(name);
    if (!command) return responder.reject("Command " + name + " not found");
    command(Call{app, request, responder, updates});
}

std::function<void(App, IpcRequest, Responder)> page_request_handler(UpdateCommands updates) {
    struct Loaded {
        std::once_flag once;
        AccessTable table;
    };
    auto loaded = std::make_shared<Loaded>();
    auto turns = std::make_shared<Turns>([loaded, updates = std::move(updates)](App app, IpcRequest request,
                                                                                Responder responder) {
        std::call_once(loaded->once, [&] {
            auto table = load_access_table(app.settings().access, app.settings().frontend_url);
            if (table) loaded->table = std::move(table.value());
            app.listen(kMainWindowDocumentEvent,
                       [](const std::string&) { save_transfers().document_replaced(kMainWindowLabel); });
        });
        handle_page_request(app, loaded->table, std::move(request), responder, updates);
    });
    return [turns](App app, IpcRequest request, Responder responder) {
        turns->offer(std::move(app), std::move(request), std::move(responder));
    };
}

}  // namespace pelvar::bridge
