// The Linux single-instance socket and deep-link facility with real processes, sockets and
// files; no display is involved.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/linux/links/deep_links_linux.h"
#include "platform/linux/links/instance_socket_linux.h"
#include "platform/linux/links/single_instance_linux.h"
#include "shell/links/desktop_entry.h"
#include "shell/links/handoff.h"
#include "support/recording_shell.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "pelvar-si-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a second process's exit code says happened to its hand-off.
constexpr int kHandedOff = 0, kBecameFirst = 1, kClaimFailed = 2, kUnanswered = 3;

// A second process that tries to hand `payload` over; its exit code tells what happened.
int second_launch(const std::string& directory, const std::string& payload) {
    pid_t child = ::fork();
    if (child == 0) {
        auto claim = claim_or_hand_off(directory, payload, ::getuid(), [](std::string, auto) {});
        if (!claim) ::_exit(kClaimFailed);
        switch (claim->role) {
            case InstanceClaim::Role::handed_off: ::_exit(kHandedOff);
            case InstanceClaim::Role::first: ::_exit(kBecameFirst);
            case InstanceClaim::Role::unanswered: ::_exit(kUnanswered);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Received {
    std::mutex mutex;
    std::vector<std::string> payloads;
    InstanceListener::Handler handler() {
        return [this](std::string payload, HandOffReply reply) {
            {
                std::lock_guard lock(mutex);
                payloads.push_back(std::move(payload));
            }
            reply.acknowledge();
        };
    }
};

TEST(SingleInstanceSocket, ASecondProcessHandsOverAndIsAcknowledgedAfterHandling) {
    TempDir dir;
    Received received;
    auto first = claim_or_hand_off(dir.path, "unused", ::getuid(), received.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->listener);
    EXPECT_EQ(first->role, InstanceClaim::Role::first);

    const std::vector<std::string> payloads = {
        make_handoff("/home/u", {"/usr/bin/pelvar", "pelvar://login?code=ok"}),
        make_handoff("/", {"/usr/bin/pelvar"}) + "DESKTOP_STARTUP_ID=x_TIME1" + '\0',
    };
    for (const auto& payload : payloads) EXPECT_EQ(second_launch(dir.path, payload), kHandedOff);
    // The acknowledgement comes after the handler returned, so both are recorded by now.
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.payloads, payloads);
}

// Connects to the listener in `directory` and sends `bytes` without ending its side.
int idle_peer(const fs::path& directory, const std::string& bytes = "") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (directory / "instance.sock").c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    return fd;
}

TEST(SingleInstanceSocket, IdlePeersDelayNoSecondLaunchAndAreDroppedInTime) {
    TempDir dir;
    Received received;
    auto first = claim_or_hand_off(dir.path, "unused", ::getuid(), received.handler());
    ASSERT_TRUE(first && first->listener);
    // More silent peers than are read at once, and one that sent half a payload.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(idle_peer(dir.path));
    idle.push_back(idle_peer(dir.path, "/home/u"));

    const std::string payload = make_handoff("/home/u", {"/usr/bin/pelvar", "pelvar://login?code=ok"});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second_launch(dir.path, payload), kHandedOff);
    // The bound every launch is promised, whoever else is connected.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kHandOffDeadline);
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.payloads, std::vector<std::string>{payload});
    }
    // Each idle peer is closed unanswered once its time is up.
    for (int fd : idle) {
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.payloads.size(), 1u);
}

TEST(SingleInstanceSocket, AStaleSocketDoesNotBlockANewFirstInstance) {
    TempDir dir;
    // A socket file whose owner is gone, as a crashed instance leaves it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (dir.path / "instance.sock").string();
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    Received received;
    auto first = claim_or_hand_off(dir.path, "x", ::getuid(), received.handler());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->listener);
    EXPECT_EQ(second_launch(dir.path, "y"), kHandedOff);
}

TEST(SingleInstanceSocket, AnotherUsersConnectionIsClosedUnread) {
    TempDir dir;
    Received received;
    // The listener accepts only a uid that is not ours, so this process counts as another user.
    auto first = claim_or_hand_off(dir.path, "unused", ::getuid() + 1, received.handler());
    ASSERT_TRUE(first && first->listener);
    EXPECT_EQ(second_launch(dir.path, "payload"), kUnanswered);
    std::lock_guard lock(received.mutex);
    EXPECT_TRUE(received.payloads.empty());
}

TEST(SingleInstanceSocket, ALaunchStuckWhileDecidingHoldsOthersNoLongerThanTheDeadline) {
    TempDir dir;
    // A launch stopped between taking the lock and listening keeps the lock.
    int stuck = ::open((dir.path / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(stuck, LOCK_EX), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second_launch(dir.path, "payload"), kUnanswered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kHandOffDeadline + std::chrono::seconds(1));
    ::close(stuck);
}

// A folder name of this test's own: other checkouts may run these tests at the same time,
// as the same user.
std::string own_identifier() { return "app.pelvar.test-" + std::to_string(::getpid()); }

TEST(SingleInstanceSocket, ThePrivateFolderIsOursAndClosedToOthers) {
    TempDir runtime, cache;
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
    auto made = instance_directory("app.pelvar.test");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made.value(), (runtime.path / "app.pelvar.test").string());
    EXPECT_EQ(fs::status(made.value()).permissions() & fs::perms::all, fs::perms::owner_all);

    ::chmod(made.value().c_str(), 0755);
    ASSERT_TRUE(instance_directory("app.pelvar.test"));
    EXPECT_EQ(fs::status(made.value()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A link in place of the folder is never followed; the cache folder stands in.
    fs::create_directory_symlink(runtime.path, runtime.path / "planted");
    auto planted = instance_directory("planted");
    ASSERT_TRUE(planted) << planted.error();
    EXPECT_EQ(planted.value(), (cache.path / "planted").string());

    unsetenv("XDG_RUNTIME_DIR");
    const std::string identifier = own_identifier();
    auto shared = instance_directory(identifier);
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(shared.value(), "/tmp/" + identifier + "-" + std::to_string(::getuid()));
    fs::remove(shared.value());
    unsetenv("XDG_CACHE_HOME");
}

TEST(SingleInstanceSocket, AnotherUsersFolderInTmpMovesTheHandOffToTheCacheFolder) {
    if (::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const std::string identifier = own_identifier();
    TempDir home;
    // Taken by "nobody" before this user's first launch.
    const fs::path taken = "/tmp/" + identifier + "-" + std::to_string(::getuid());
    ASSERT_TRUE(fs::create_directory(taken));
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove(path); }
    } removed{taken};
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    unsetenv("XDG_RUNTIME_DIR");

    // A usual cache folder, and one so deep that the socket's path does not fit into a
    // socket address.
    for (const fs::path& cache : {home.path / "cache", home.path / std::string(120, 'c') / "cache"}) {
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        auto directory = instance_directory(identifier);
        ASSERT_TRUE(directory) << directory.error();
        EXPECT_EQ(directory.value(), (cache / identifier).string());
        EXPECT_EQ(fs::status(directory.value()).permissions() & fs::perms::all, fs::perms::owner_all);

        Received received;
        auto first = claim_or_hand_off(directory.value(), "unused", ::getuid(), received.handler());
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(first->role, InstanceClaim::Role::first);
        EXPECT_EQ(second_launch(directory.value(), "payload"), kHandedOff);
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.payloads, std::vector<std::string>{"payload"});
    }
    unsetenv("XDG_CACHE_HOME");
}

TEST(SingleInstance, TheExitCleanUpHandsTheClaimToTheNextLaunch) {
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    testing::RecordingShell shell;
    const fs::path socket = runtime.path / shell.app.settings().identifier / "instance.sock";
    {
        SingleInstanceFacility facility(nullptr);
        ASSERT_TRUE(facility.init(shell.app).ok());
        ASSERT_TRUE(fs::exists(socket));
        shell.app.run_exit_cleanup();
        // The next launch (an installer's, a restart's) finds no instance: it is the first.
        EXPECT_EQ(second_launch(socket.parent_path().string(), "payload"), kBecameFirst);
    }
    // The released claim leaves the new first instance's socket alone when it goes.
    EXPECT_TRUE(fs::exists(socket));
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, TheArgumentsReachTheDeepLinksBeforeTheCallback) {
    testing::RecordingShell shell;
    auto links = std::make_shared<LinuxDeepLinks>(std::vector<std::string>{"pelvar"}, "Pelvar", "app.pelvar.test");
    shell.app.provide<DeepLinks>(links);
    std::vector<std::string> order;
    links->set_listener([&order](std::vector<std::string> delivery) {
        for (auto& link : delivery) order.push_back("link " + link);
    });
    auto callback = [&order](App, std::vector<std::string> args, std::string cwd) {
        order.push_back("second launch in " + cwd + " with " + std::to_string(args.size()));
    };

    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"/p", "pelvar://login?code=ok"}, {"link pelvar://login?code=ok", "second launch in /d with 2"}},
        {{"/p"}, {"second launch in /d with 1"}},
        {{"/p", "pelvar://login?code=ok", "x"}, {"second launch in /d with 3"}},
        {{"/p", "pelvar://login?code=a|b"}, {"second launch in /d with 3"}},
        {{"/p", "https://app.pelvar.app/"}, {"second launch in /d with 2"}},
    };
    for (const auto& [args, expected] : cases) {
        order.clear();
        handle_second_launch(shell.app, make_handoff("/d", args), callback);
        EXPECT_EQ(order, expected);
    }
}

TEST(DeepLinks, RegistersTheHandlerAndKeepsOtherDefaults) {
    TempDir home;
    setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    fs::create_directories(home.path / "config");
    // Kept elsewhere and linked in, as dotfile managers do: the link must survive.
    std::ofstream(home.path / "dotfiles-mimeapps.list") << "[Default Applications]\ntext/html=browser.desktop\n";
    fs::create_symlink(home.path / "dotfiles-mimeapps.list", home.path / "config" / "mimeapps.list");

    LinuxDeepLinks links({"pelvar"}, "Pelvar", "app.pelvar.desktop");
    ASSERT_TRUE(links.register_schemes());
    ASSERT_TRUE(links.register_schemes());  // rewritten at every start, the same way

    std::string entry = read_file(home.path / "data/applications/app.pelvar.desktop-handler.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/pelvar;\n"), std::string::npos);
    EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
    std::string exec = desktop_exec_line(fs::canonical("/proc/self/exe").string());
    EXPECT_NE(entry.find("Exec=" + exec + "\n"), std::string::npos);
    EXPECT_EQ(read_file(home.path / "config/mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\n"
              "x-scheme-handler/pelvar=app.pelvar.desktop-handler.desktop\n");
    EXPECT_TRUE(fs::is_symlink(home.path / "config/mimeapps.list"));
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(DeepLinks, TheTestProcessWasLaunchedWithNoLink) {
    LinuxDeepLinks links({"pelvar"}, "Pelvar", "app.pelvar.desktop");
    auto launched = links.launch_links();
    ASSERT_TRUE(launched);
    EXPECT_TRUE(launched->empty());
}

}  // namespace
}  // namespace pelvar
