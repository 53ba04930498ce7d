#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace pelvar {

// Hashes a package on a thread of its own while the download thread writes it into one
// reserved region, front to back: the download thread then only receives and copies, and
// the digest (the largest share of the work on a fast link) runs beside it instead of
// after every chunk. While it has nothing to read, the thread faults in the next pages the
// writer will fill, so a slow first touch of new memory leaves the download thread too.
class TrailingDigest {
public:
    using Consume = std::function<void(std::span<const std::uint8_t>)>;

    // `consume` gets the written bytes, in order, in pieces, on the digest's thread. The
    // region must outlive this object and stay where it is. Throws std::system_error when
    // no thread can be started.
    TrailingDigest(Consume consume, std::span<std::uint8_t> region);
    // As finish().
    ~TrailingDigest();
    TrailingDigest(const TrailingDigest&) = delete;
    TrailingDigest& operator=(const TrailingDigest&) = delete;

    // The first `end` bytes of the region are written and do not change any more.
    void written(std::size_t end);
    // Returns once every written byte has been consumed and the thread has ended.
    void finish();

    // Less than this is read only when nothing more is coming: fewer wake-ups, and reads
    // well behind the writer.
    static constexpr std::size_t kPiece = 256 * 1024;
    // How far ahead of the writer pages are faulted in: a server that announces more than
    // it sends costs no more memory than this.
    static constexpr std::size_t kAhead = 8u << 20;

private:
    void run();

    Consume consume_;
    std::span<std::uint8_t> region_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t written_ = 0;
    bool done_ = false;
    // Set while the thread sleeps: the writer wakes it once `written_` reaches `wake_at_`.
    bool sleeping_ = false;
    std::size_t wake_at_ = 0;
    std::thread thread_;
};

}  // namespace pelvar
