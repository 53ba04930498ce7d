#pragma once

// A large `save_file` payload crosses the page channel in slices: the bridge announces its
// length, is given a key, and sends the slices one after the other; the program checks and
// decodes each as it comes, so neither side ever holds the payload twice. A transfer belongs
// to the web view and the origin that opened it, and ends with its last slice, a failure, a
// new document in its window, or a long silence.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/base64.h"
#include "shell/base/result.h"
#include "shell/page/ipc.h"

namespace pelvar::bridge {

inline constexpr const char* kUnknownTransfer = "transferência desconhecida";
inline constexpr const char* kTooManyTransfers = "transferências demais em andamento";
inline constexpr const char* kBadTransferSize = "tamanho de transferência inválido";
inline constexpr const char* kTransferOverrun = "a transferência passou do tamanho anunciado";

struct TransferBudget;

// The decoded bytes of one transfer, counted against the budget until the last holder lets go
// (after the file is written, or when the transfer is dropped).
struct HeldPayload {
    explicit HeldPayload(std::shared_ptr<TransferBudget> budget, std::size_t reserved);
    ~HeldPayload();
    HeldPayload(const HeldPayload&) = delete;
    HeldPayload& operator=(const HeldPayload&) = delete;

    std::vector<std::uint8_t> bytes;

private:
    std::shared_ptr<TransferBudget> budget_;
    std::size_t reserved_;
};

struct SaveTransfer {
    std::string key;
    std::string name;
    // Who opened it: only the same web view on the same origin may send its slices.
    std::string window_label;
    std::string webview_label;
    std::string origin_url;
    std::size_t size = 0;  // base64 characters announced
    Base64Stream stream;
    std::shared_ptr<HeldPayload> payload;
    std::chrono::steady_clock::time_point touched;
    bool busy = false;  // a slice is being decoded
};

class SaveTransfers {
public:
    struct Limits {
        // Transfers open or still holding their bytes (waiting for the dialog, writing).
        std::size_t transfers = 4;
        // Decoded bytes those transfers may hold together.
        std::size_t bytes = std::size_t{2} << 30;
        // A transfer that hears nothing for this long is dropped when another one opens.
        std::chrono::milliseconds idle = std::chrono::seconds(60);
    };
    SaveTransfers() : SaveTransfers(Limits{}) {}
    explicit SaveTransfers(Limits limits);

    // Reserves room for the decoded payload of `size` base64 characters; answers the key.
    Result<std::string> open(const IpcRequest& request, std::string name, std::size_t size);
    // The transfer the key names, when the request comes from its owner and no other slice is
    // being decoded; it stays claimed until take() ends.
    Result<std::shared_ptr<SaveTransfer>> claim(const IpcRequest& request, const std::string& key);
    // Checks and decodes a claimed transfer's next slice. True once the last slice is in and the
    // whole text passed: the transfer is then finished, and its payload holds the bytes.
    // A failure drops it.
    Result<bool> take(SaveTransfer& transfer, std::string_view slice);
    // A new document in the window: the page that opened its transfers is gone, and they end.
    void document_replaced(const std::string& window_label);

    std::size_t open_count() const;

private:
    void drop_stale(std::chrono::steady_clock::time_point now);

    Limits limits_;
    std::shared_ptr<TransferBudget> budget_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SaveTransfer>, std::less<>> open_;
};

// The program's one set of transfers.
SaveTransfers& save_transfers();

}  // namespace pelvar::bridge
