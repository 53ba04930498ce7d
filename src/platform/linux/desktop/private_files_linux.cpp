#include "platform/linux/desktop/private_files_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <glib/gstdio.h>

namespace pelvar {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// SQLite's answers that mean the file itself is broken, as opposed to not readable now.
bool damage_code(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The files SQLite keeps beside a database while it works on it; a hot journal left
// beside a new jar would be rolled back into it.
constexpr const char* kCompanions[] = {"", "-journal", "-wal", "-shm"};

bool exists_no_follow(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves `path` to `path + suffix`, or to a numbered variant when a file set aside in the
// same second holds that name.
Status set_aside(const std::string& path, const std::string& suffix) {
    std::string target = path + suffix;
    for (int n = 2; exists_no_follow(target); ++n) target = path + suffix + "-" + std::to_string(n);
    if (::rename(path.c_str(), target.c_str()) != 0) return fail(os_error("cannot set " + path + " aside"));
    return ok();
}

}  // namespace

Status make_private_folder(const std::string& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail(os_error("cannot make " + folder));
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return fail(os_error("cannot inspect " + folder));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return fail(folder + " is not a folder of this user");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0)
        return fail(os_error("cannot make " + folder + " private"));
    return ok();
}

void make_file_private(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return;
    if ((info.st_mode & 077) != 0) (void)::chmod(path.c_str(), info.st_mode & 0700);
}

bool sqlite_file_damaged(const std::string& path) {
    if (!exists_no_follow(path)) return false;
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) return damage_code(opened);
    sqlite3_stmt* raw_statement = nullptr;
    // The quick check reads every page but skips the index cross-checks: a few
    // milliseconds for a cookie jar, and it finds what a crash or a bad disk leaves.
    if (sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw_statement, nullptr) != SQLITE_OK)
        return damage_code(sqlite3_extended_errcode(db.get()));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, sqlite3_finalize);
    int stepped = sqlite3_step(statement.get());
    if (stepped != SQLITE_ROW) return damage_code(stepped);
    const unsigned char* answer = sqlite3_column_text(statement.get(), 0);
    return !answer || std::strcmp(reinterpret_cast<const char*>(answer), "ok") != 0;
}

std::string damaged_suffix(std::time_t now) {
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(".damaged-") + stamp;
}

Result<std::string> prepare_cookie_jar(const std::string& folder, std::time_t now) {
    std::string jar = folder + "/cookies.sqlite";
    if (sqlite_file_damaged(jar)) {
        std::string suffix = damaged_suffix(now);
        for (const char* companion : kCompanions) {
            std::string path = jar + companion;
            if (!exists_no_follow(path)) continue;
            if (auto moved = set_aside(path, suffix); !moved) return fail(moved.error());
        }
    }
    // Created here rather than by SQLite, so that it never exists with the umask's mode;
    // SQLite gives its journal files the mode of the database.
    int fd = ::open(jar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    else if (errno != EEXIST) return fail(os_error("cannot create " + jar));
    for (const char* companion : kCompanions) make_file_private(jar + companion);
    return jar;
}

}  // namespace pelvar
