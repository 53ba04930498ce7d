/*
 * Keeps the set of payloads that arrive in slices and a budget for the memory they hold. open()
 * charges the budget and registers a transfer under a fresh key, claim() checks who is asking and
 * marks it busy, and take() decodes one slice and clears the mark, so a claim() must precede each
 * take(). The set and the budget have separate mutexes, taken in that order when both are needed,
 * because a finished payload returns its charge later, from whichever thread drops the last
 * reference.
 */
#include "bridge/save_transfers.h"

#include <random>

#include "shell/net/url.h"

namespace pelvar::bridge {

struct TransferBudget {
    std::mutex mutex;
    std::size_t transfers = 0;
    std::size_t bytes = 0;
};

HeldPayload::HeldPayload(std::shared_ptr<TransferBudget> budget, std::size_t reserved)
    : budget_(std::move(budget)), reserved_(reserved) {}

// Gives back what open() charged; the constructor itself charges nothing. The shared budget
// outlives the set if a payload does.
HeldPayload::~HeldPayload() {
    std::lock_guard lock(budget_->mutex);
    budget_->transfers -= 1;
    budget_->bytes -= reserved_;
}

namespace {

// Unguessable, so a document cannot feed a transfer it did not open.
std::string new_key() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        auto word = random();
        for (int nibble = 0; nibble < 8; ++nibble) key += kHex[(word >> (4 * nibble)) & 0xF];
    }
    return key;
}

bool same_origin(const std::string& a, const std::string& b) {
    auto first = url::parse_absolute(a);
    auto second = url::parse_absolute(b);
    return first && second && url::same_origin(*first, *second);
}

}  // namespace

SaveTransfers::SaveTransfers(Limits limits) : limits_(limits), budget_(std::make_shared<TransferBudget>()) {}

Result<std::string> SaveTransfers::open(const IpcRequest& request, std::string name, std::size_t size) {
    // A length the stream will refuse at the end is still taken: the fault is named then.
    const std::size_t decoded = size / 4 * 3 + 2;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Must run before the budget is locked: dropping a transfer can destroy its payload, whose
    // destructor takes that same mutex.
    drop_stale(now);
    {
        std::lock_guard held(budget_->mutex);
        // The room is 3 bytes per 4 characters plus 2 for an unpadded tail: 10 characters reserve
        // 8 bytes and decode to at most 7. Admitted charges never exceed the limit, so the
        // subtraction cannot wrap.
        if (budget_->transfers >= limits_.transfers || decoded > limits_.bytes - budget_->bytes)
            return fail(kTooManyTransfers);
        budget_->transfers += 1;
        budget_->bytes += decoded;
    }
    auto transfer = std::make_shared<SaveTransfer>();
    transfer->payload = std::make_shared<HeldPayload>(budget_, decoded);
    // Reserved whole at once: the bytes never move, and pages are touched only as they fill.
    transfer->payload->bytes.reserve(decoded);
    transfer->key = new_key();
    transfer->name = std::move(name);
    transfer->window_label = request.window_label;
    transfer->webview_label = request.webview_label;
    transfer->origin_url = request.origin_url;
    transfer->size = size;
    transfer->touched = now;
    std::string key = transfer->key;
    open_.emplace(key, std::move(transfer));
    return key;
}

Result<std::shared_ptr<SaveTransfer>> SaveTransfers::claim(const IpcRequest& request, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = open_.find(key);
    if (found == open_.end()) return fail(kUnknownTransfer);
    auto& transfer = found->second;
    // A wrong owner, a busy transfer and an unknown key all get the same answer, and a refusal
    // leaves the transfer as it was.
    if (transfer->busy || transfer->window_label != request.window_label ||
        transfer->webview_label != request.webview_label || !same_origin(transfer->origin_url, request.origin_url))
        return fail(kUnknownTransfer);
    transfer->busy = true;
    transfer->touched = std::chrono::steady_clock::now();
    return transfer;
}

Result<bool> SaveTransfers::take(SaveTransfer& transfer, std::string_view slice) {
    // Only the claimer touches the stream and the bytes; the lock guards the set and the flags.
    Status taken = ok();
    bool last = false;
    // Compared with what is still due, so nothing can overflow: with 10 announced and 8 in, a
    // slice of 3 fails before any of it is decoded.
    if (slice.size() > transfer.size - transfer.stream.length()) {
        taken = fail(kTransferOverrun);
    } else {
        taken = transfer.stream.feed(slice, &transfer.payload->bytes);
        last = taken && transfer.stream.length() == transfer.size;
        if (last) taken = transfer.stream.finish(&transfer.payload->bytes);
    }

    std::lock_guard lock(mutex_);
    auto found = open_.find(transfer.key);
    // Dropped by a navigation while this slice was decoded.
    if (found == open_.end() || found->second.get() != &transfer) return fail(kUnknownTransfer);
    transfer.busy = false;
    transfer.touched = std::chrono::steady_clock::now();
    // This drops only the set's reference. The caller must hold its own from claim(), which also
    // keeps the payload and its charge alive for the write.
    if (!taken || last) open_.erase(found);
    if (!taken) return fail(taken.error());
    return last;
}

void SaveTransfers::document_replaced(const std::string& window_label) {
    std::lock_guard lock(mutex_);
    // Busy transfers go too; their take() then finds the key missing and fails. Finished ones have
    // already left the set, so their save goes on.
    std::erase_if(open_, [&](const auto& entry) { return entry.second->window_label == window_label; });
}

std::size_t SaveTransfers::open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void SaveTransfers::drop_stale(std::chrono::steady_clock::time_point now) {
    std::erase_if(open_, [&](const auto& entry) {
        return !entry.second->busy && now - entry.second->touched >= limits_.idle;
    });
}

SaveTransfers& save_transfers() {
    static SaveTransfers transfers;
    return transfers;
}

}  // namespace pelvar::bridge
