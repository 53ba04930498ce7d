/*
 * Moves a downloaded file out of its private transfer folder into the destination folder without
 * replacing anything there. deliver_download offers candidate names one by one, and for each tries
 * a rename, a hard link or a copy, depending on what the file systems allow. The other functions
 * make a transfer folder, remove one, or sweep away those left under a root.
 */
#include "platform/linux/window/download_delivery_linux.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/desktop/private_files_linux.h"
#include "shell/window/download_names.h"

namespace pelvar {

namespace fs = std::filesystem;

namespace {

// Sole owner of a descriptor. close() forgets the number first, so the destructor cannot close it
// a second time.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failure to write the last bytes is seen.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Call it right after the failure, before another call overwrites errno.
std::string system_error() { return std::strerror(errno); }

// Inode numbers repeat across devices, so both fields are needed.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// taken asks for another name; failed ends the delivery.
enum class Placed { done, taken, failed };

// Copies `from` into a file made for it in `to_dir`; the copy is removed again if it
// cannot be completed, and only if the entry is still that copy.
Placed copy_into(int from_dir, const char* from, int to_dir, const char* name, std::string& error) {
    Fd in(::openat(from_dir, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) {
        error = system_error();
        return Placed::failed;
    }
    // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST. The umask trims the
    // mode: 022 gives 0644.
    Fd out(::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        if (errno == EEXIST) return Placed::taken;
        error = system_error();
        return Placed::failed;
    }
    struct stat made{};
    (void)::fstat(out.get(), &made);
    auto abandon = [&] {
        // Read first, because the close and unlink below may change errno.
        error = system_error();
        (void)out.close();
        struct stat now{};
        if (::fstatat(to_dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, made))
            (void)::unlinkat(to_dir, name, 0);
        return Placed::failed;
    };
    std::vector<char> buffer;
    for (;;) {
        // Null offsets make the call advance both file positions, so each round, and the manual
        // copy below, continues where the last one stopped. One call moves at most 1 GiB, so a 2.5
        // GiB file needs at least three, plus one that returns 0 at the end.
        const auto copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return abandon();
        // A kernel or file system that cannot copy between these two: by hand.
        buffer.resize(1 << 20);
        for (;;) {
            const auto got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return abandon();
            if (got == 0) break;
            // A write may be partial: if 600 of 1000 bytes go out, the next round starts at 600
            // with 400 left.
            for (ssize_t at = 0; at < got;) {
                const auto put = ::write(out.get(), buffer.data() + at, static_cast<std::size_t>(got - at));
                if (put < 0 && errno == EINTR) continue;
                if (put < 0) return abandon();
                at += put;
            }
        }
        break;
    }
    // The source is unlinked only after a successful close, so a failed copy still leaves the
    // download in place.
    if (!out.close()) return abandon();
    (void)::unlinkat(from_dir, from, 0);
    return Placed::done;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    (void)::remove(path);
    // Zero keeps the walk going, so one stubborn entry does not spare the rest.
    return 0;
}

}  // namespace

Result<fs::path> make_transfer_folder(const fs::path& root) {
    if (auto made = make_private_folder(root.string()); !made) return fail(made.error());
    std::string pattern = (root / "XXXXXX").string();
    // Replaces the X's in place with a unique name and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) return fail(system_error());
    return fs::path(pattern);
}

// FTW_DEPTH visits contents before their folder, which is then empty and removable; FTW_PHYS keeps
// the walk from following links out of it.
void remove_transfer_folder(const fs::path& folder) {
    if (folder.empty()) return;
    (void)::nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Removes every real subfolder of root, including one still in use, so call it only when no
// transfer is running. Paths are gathered first so that the deletions do not disturb the
// iteration.
void clear_transfer_folders(const fs::path& root) {
    std::error_code error;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(root, error))
        if (entry.is_directory(error) && !entry.is_symlink(error)) left.push_back(entry.path());
    for (const auto& folder : left) remove_transfer_folder(folder);
}

Result<std::optional<std::string>> deliver_download(const fs::path& file, const fs::path& folder,
                                                    const std::string& name) {
    Fd to_dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to_dir.get() < 0) return fail(system_error());
    Fd from_dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (from_dir.get() < 0) return fail(system_error());
    const std::string leaf = file.filename().string();

    // The move itself refuses a name that is taken; a file system that cannot refuse it
    // gets a hard link, which never replaces; one on another device gets a copy.
    enum class Way { rename, link, copy } way = Way::rename;
    std::string error;
    // way outlives each call, so a method found unusable is not retried: if the first name meets
    // EXDEV, the second goes straight to copying.
    auto place = [&](const std::string& candidate) -> Placed {
        for (;;) {
            switch (way) {
                case Way::rename:
                    if (::renameat2(from_dir.get(), leaf.c_str(), to_dir.get(), candidate.c_str(), RENAME_NOREPLACE) == 0)
                        return Placed::done;
                    if (errno == EEXIST) return Placed::taken;
                    if (errno == EINVAL || errno == ENOSYS) {
                        way = Way::link;
                        continue;
                    }
                    if (errno == EXDEV) {
                        way = Way::copy;
                        continue;
                    }
                    error = system_error();
                    return Placed::failed;
                case Way::link:
                    // The file briefly has both names; dropping the old one completes the move.
                    if (::linkat(from_dir.get(), leaf.c_str(), to_dir.get(), candidate.c_str(), 0) == 0) {
                        (void)::unlinkat(from_dir.get(), leaf.c_str(), 0);
                        return Placed::done;
                    }
                    if (errno == EEXIST) return Placed::taken;
                    if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP) {
                        way = Way::copy;
                        continue;
                    }
                    error = system_error();
                    return Placed::failed;
                case Way::copy:
                    return copy_into(from_dir.get(), leaf.c_str(), to_dir.get(), candidate.c_str(), error);
            }
        }
    };
    bool failed = false;
    // The test for a free name is the move itself, which leaves no gap between checking and
    // placing. Done and failed both answer "not taken", so failed tells them apart afterwards.
    auto placed = free_download_name(name, [&](const std::string& candidate) {
        const auto outcome = place(candidate);
        failed = outcome == Placed::failed;
        return outcome == Placed::taken;
    });
    if (failed) return fail(error);
    return placed;
}

}  // namespace pelvar
