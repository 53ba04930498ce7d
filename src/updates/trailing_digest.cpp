#include "updates/trailing_digest.h"

#include <algorithm>

#include "shell/app/platform.h"

namespace pelvar {

namespace {

// Pages are faulted in a large page at a time.
constexpr std::size_t kFaultStep = 2u << 20;

}  // namespace

TrailingDigest::TrailingDigest(Consume consume, std::span<std::uint8_t> region)
    : consume_(std::move(consume)), region_(region) {
    thread_ = std::thread([this] { run(); });
}

TrailingDigest::~TrailingDigest() { finish(); }

void TrailingDigest::written(std::size_t end) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        written_ = end;
        if (sleeping_ && end >= wake_at_) {
            sleeping_ = false;
            wake = true;
        }
    }
    if (wake) wake_.notify_one();
}

void TrailingDigest::finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        sleeping_ = false;
    }
    wake_.notify_one();
    thread_.join();
}

void TrailingDigest::run() {
    std::size_t consumed = 0;
    // Everything before this is in memory already, or the writer's to fault in.
    std::size_t faulted = 0;
    for (;;) {
        std::size_t end = 0;
        bool done = false;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                end = written_;
                done = done_;
                if (done || end - consumed >= kPiece) break;
                bool fault_more = faulted < region_.size() && faulted < end + kAhead;
                if (fault_more) break;
                // Woken for a piece to read, or when the writer has come close enough to
                // what is faulted in for the next step.
                wake_at_ = consumed + kPiece;
                if (faulted < region_.size()) wake_at_ = std::min(wake_at_, faulted + kFaultStep - kAhead);
                sleeping_ = true;
                wake_.wait(lock);
                sleeping_ = false;
            }
        }
        if (end > consumed && (done || end - consumed >= kPiece)) {
            consume_(region_.subspan(consumed, end - consumed));
            consumed = end;
            continue;
        }
        if (done) return;
        std::size_t from = std::max(faulted, end);
        std::size_t to = std::min(region_.size(), from + kFaultStep);
        platform::prefault_buffer(region_.subspan(from, to - from));
        faulted = to;
    }
}

}  // namespace pelvar
