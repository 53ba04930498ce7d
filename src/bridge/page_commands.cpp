#include "bridge/page_commands.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "bridge/command_args.h"
#include "bridge/save_file_command.h"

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
        auto absolute = std::filesystem::absolute(std::filesystem::path(*path), error);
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
    {"install_update", [](const Call& c) { c.responder.resolve_ordered(c.updates.install(c.app)); }},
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
    return [loaded, updates = std::move(updates)](App app, IpcRequest request, Responder responder) {
        std::call_once(loaded->once, [&] {
            auto table = load_access_table(app.settings().access, app.settings().frontend_url);
            if (table) loaded->table = std::move(table.value());
        });
        handle_page_request(app, loaded->table, std::move(request), responder, updates);
    };
}

}  // namespace pelvar::bridge
