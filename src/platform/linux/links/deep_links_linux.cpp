/*
 * Registers the running program as the desktop's handler for its link schemes and forwards link
 * calls to one delivery object. Registration reads the user's mimeapps.list once, works out from
 * that text and the installed desktop entries whether it may write, then replaces files by rename
 * and refreshes the desktop database on a detached thread. The delivery object also holds the
 * scheme list, so registration and link handling work from the same set. The facility's init only
 * builds and provides the service; registering is a separate call.
 */
#include "platform/linux/links/deep_links_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/linux/app/process_info_linux.h"
#include "platform/linux/base/xdg_dirs_linux.h"
#include "shell/app/platform.h"
#include "shell/links/desktop_entry.h"
#include "shell/links/handoff.h"

extern char** environ;

namespace pelvar {
namespace {

namespace fs = std::filesystem;

// Written beside the target and renamed over it, so no reader sees half a file. A symlinked
// file (dotfiles kept elsewhere) is written where it points, so the link survives.
Status write_file(const fs::path& target, const std::string& text) {
    std::error_code error;
    fs::path path = target;
    // symlink_status looks at the link itself, not at what it points to. A link whose target is
    // missing makes canonical fail, and nothing is written.
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        path = fs::canonical(target, error);
        if (error) return fail(error.message());
    }
    // Looking up a target that does not exist yet can leave an error code here, which is no
    // failure.
    error.clear();
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(error.message());
    // The temporary file stays in the target's folder because a rename cannot cross file systems:
    // mimeapps.list is written as mimeapps.list.new first.
    fs::path temporary = path;
    temporary += ".new";
    {
        // The inner scope closes the stream before the rename. The flush pushes buffered bytes
        // out, so a full disk shows up here while the old file is still in place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, path, error);
    if (error) return fail(error.message());
    return ok();
}

// A file that cannot be opened reads as an empty string, so a missing mimeapps.list looks the same
// as an empty one.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the tool when it is installed; its outcome does not matter to start-up. It runs
// only on otherwise idle processor time, so it never slows the page that is loading.
void refresh_desktop_database(const fs::path& applications) {
    // The thread is detached, so it owns a copy of the path: the caller's may be gone before the
    // tool starts. Waiting here reaps the child without holding up the caller.
    std::thread([applications] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // SCHED_IDLE accepts only priority 0.
        sched_param priority{};
        posix_spawnattr_setschedpolicy(&attributes, SCHED_IDLE);
        posix_spawnattr_setschedparam(&attributes, &priority);
        // Without this flag the policy and priority set above are ignored.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
        std::string tool = "update-desktop-database";
        std::string dir = applications.string();
        char* argv[] = {tool.data(), dir.data(), nullptr};
        pid_t pid = 0;
        // A non-zero result, such as when the tool is not on PATH, means there is no child to wait
        // for.
        if (posix_spawnp(&pid, tool.c_str(), &actions, &attributes, argv, environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }).detach();
}

// The XDG data folders, most important first: $XDG_DATA_HOME, then $XDG_DATA_DIRS (by
// default /usr/local/share and /usr/share).
std::vector<fs::path> data_dirs(const fs::path& data_home) {
    std::vector<fs::path> dirs{data_home};
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = value && *value ? value : "/usr/local/share/:/usr/share/";
    std::size_t from = 0;
    // For "/a::b:/c" the pieces are "/a", "", "b" and "/c"; only "/a" and "/c" are kept, as empty
    // and relative ones are skipped. The last piece ends at the list's size, 8, so from becomes 9
    // and the loop stops.
    while (from <= list.size()) {
        std::size_t end = list.find(':', from);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(from, end - from);
        if (!dir.empty() && dir[0] == '/') dirs.emplace_back(dir);
        from = end + 1;
    }
    return dirs;
}

}  // namespace

LinuxDeepLinks::LinuxDeepLinks(std::vector<std::string> schemes, std::string product_name,
                               std::string identifier)
    : delivery_(std::move(schemes)),
      product_name_(std::move(product_name)),
      identifier_(std::move(identifier)) {}

Status LinuxDeepLinks::register_schemes() {
    if (delivery_.schemes().empty()) return ok();
    std::string program = program_path();
    if (program.empty()) return fail("the program's path cannot be read");
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!data) return fail(data.error());
    if (!config) return fail(config.error());
    fs::path mimeapps = config.value() / "mimeapps.list";
    std::string current = read_file(mimeapps);
    SchemeOwnership ownership{identifier_ + ".desktop", false, {}};

    // A packaged program is registered by the desktop entry its package installed. It only
    // takes back the links a build of ours run before the package registered for itself.
    std::error_code error;
    std::string beside = packaged_entry_beside(program, identifier_);
    if (!beside.empty() && fs::is_regular_file(beside, error)) {
        std::vector<std::string> reclaimed;
        // Only schemes whose default is our own handler entry are taken back; one the user gave to
        // another program keeps its default.
        for (const auto& scheme : delivery_.schemes())
            if (mimeapps_default(current, scheme) == desktop_file_name()) reclaimed.push_back(scheme);
        if (reclaimed.empty()) return ok();
        return write_file(mimeapps, mimeapps_with_defaults(current, ownership.packaged_entry, reclaimed));
    }

    // One packaged entry in any data folder is enough, whether installed for this user or
    // system-wide.
    for (const auto& dir : data_dirs(data.value()))
        if (fs::is_regular_file(dir / "applications" / ownership.packaged_entry, error))
            ownership.packaged_entry_installed = true;
    // One default per scheme, in the order of the scheme list.
    for (const auto& scheme : delivery_.schemes()) ownership.defaults.push_back(mimeapps_default(current, scheme));
    // A development build never takes the links away from an installed program.
    if (!writes_own_scheme_handler(ownership)) return ok();

    fs::path applications = data.value() / "applications";
    // The entry is written before the defaults that name it, so a failure here leaves
    // mimeapps.list untouched.
    auto written = write_file(applications / desktop_file_name(),
                              scheme_handler_entry(product_name_, program, delivery_.schemes()));
    if (!written) return written;
    written = write_file(mimeapps, mimeapps_with_defaults(current, desktop_file_name(), delivery_.schemes()));
    if (!written) return written;
    refresh_desktop_database(applications);
    return ok();
}

Result<std::vector<std::string>> LinuxDeepLinks::launch_links() {
    return delivery_.launch_links(process_arguments());
}

void LinuxDeepLinks::set_listener(std::function<void(std::vector<std::string>)> listener) {
    delivery_.set_listener(std::move(listener));
}

void LinuxDeepLinks::offer_arguments(const std::vector<std::string>& args) {
    delivery_.offer_arguments(args);
}

// The service is provided under the DeepLinks interface, so users of it need not know the Linux
// class.
Status DeepLinkFacility::init(App& app) {
    const Settings& settings = app.settings();
    app.provide<DeepLinks>(std::make_shared<LinuxDeepLinks>(
        deep_link_schemes(settings.facility_settings("deep-link")), settings.product_name,
        settings.identifier));
    return ok();
}

}  // namespace pelvar

namespace pelvar::platform {

std::shared_ptr<Facility> make_deep_link_facility() { return std::make_shared<DeepLinkFacility>(); }

}  // namespace pelvar::platform
