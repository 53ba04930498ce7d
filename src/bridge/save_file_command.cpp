#include "bridge/save_file_command.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "bridge/base64.h"
#include "bridge/command_args.h"
#include "bridge/save_transfers.h"
#include "shell/app/platform.h"
#include "shell/base/path_text.h"
#include "shell/base/utf8.h"

namespace pelvar::bridge {
namespace {

using FileSource = platform::ChunkSource;

// The one-shot channel from the dialog back to the request. Dropped unanswered (the
// dialog lost its answer), it rejects with "channel closed".
class SaveChannel {
public:
    SaveChannel(App app, Responder responder, FileSource source)
        : app_(std::move(app)), responder_(std::move(responder)), source_(std::move(source)) {}
    SaveChannel(const SaveChannel&) = delete;
    SaveChannel& operator=(const SaveChannel&) = delete;
    ~SaveChannel() {
        if (!answered_) responder_.reject("channel closed");
    }

    void answer(SaveAnswer chosen) {
        if (answered_) return;
        answered_ = true;
        if (!chosen) {
            responder_.resolve(nullptr);
            return;
        }
        // The answer may arrive on the event-loop thread; the write must not hold it up.
        app_.spawn([responder = responder_, source = std::move(source_), path = std::move(*chosen)] {
            auto written = platform::write_file_replacing(path, source);
            if (!written) {
                responder.reject(written.error());
                return;
            }
            responder.resolve(to_valid_utf8(utf8_from_path(path)));
        });
    }

private:
    App app_;
    Responder responder_;
    FileSource source_;
    bool answered_ = false;
};

// The dialog, from the event-loop thread; the file is written from `source` once a place is chosen.
void ask_and_write(const App& app, const std::string& name, const Responder& responder, FileSource source) {
    auto channel = std::make_shared<SaveChannel>(app, responder, std::move(source));
    app.post([app, name, channel] {
        app.facility<Dialogs>().save_file(name, [channel](SaveAnswer chosen) { channel->answer(std::move(chosen)); });
    });
}

// A payload in one message: checked whole before the dialog, decoded only into the file.
void save_whole(const App& app, IpcRequest& request, const Responder& responder, std::string name) {
    // The payload is the largest thing a page sends: moved, never copied.
    auto data = take_text_arg(request, "data");
    if (!data) return responder.reject(data.error());

    app.spawn([app, responder, name = std::move(name), data = std::move(data.value())]() mutable {
        if (auto checked = check_base64(data); !checked) return responder.reject(checked.error());
        auto text = std::make_shared<const std::string>(std::move(data));
        auto reader = std::make_shared<Base64Reader>(*text);
        ask_and_write(app, name, responder, [text, reader](std::span<std::uint8_t> out) { return reader->read(out); });
    });
}

std::optional<std::size_t> read_size(const std::string& text) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A large payload announced by its length: answers the transfer's key, then takes the slices.
void open_transfer(const App&, const IpcRequest& request, const Responder& responder, std::string name) {
    auto size_text = text_arg(request, "size");
    if (!size_text) return responder.reject(size_text.error());
    auto size = read_size(*size_text);
    if (!size) return responder.reject(kBadTransferSize);
    auto opened = save_transfers().open(request, std::move(name), *size);
    if (!opened) return responder.reject(opened.error());
    responder.resolve(opened.value());
}

// One slice, decoded on the task pool as it arrives. The last one's answer is the save's.
void take_slice(const App& app, IpcRequest& request, const Responder& responder) {
    auto key = text_arg(request, "transfer");
    if (!key) return responder.reject(key.error());
    auto data = take_text_arg(request, "data");
    if (!data) return responder.reject(data.error());
    auto transfer = save_transfers().claim(request, *key);
    if (!transfer) return responder.reject(transfer.error());

    app.spawn([app, responder, transfer = std::move(transfer.value()), data = std::move(data.value())] {
        auto taken = save_transfers().take(*transfer, data);
        if (!taken) return responder.reject(taken.error());
        if (!taken.value()) return responder.resolve(nullptr);
        // Every slice is in and checked: the dialog, then the write from the decoded bytes.
        auto bytes = transfer->payload;
        auto written = std::make_shared<std::size_t>(0);
        ask_and_write(app, transfer->name, responder, [bytes, written](std::span<std::uint8_t> out) {
            std::size_t n = std::min(out.size(), bytes->bytes.size() - *written);
            std::memcpy(out.data(), bytes->bytes.data() + *written, n);
            *written += n;
            return n;
        });
    });
}

}  // namespace

void run_save_file(const App& app, IpcRequest& request, const Responder& responder) {
    // A slice names its transfer and nothing else.
    if (request.args.is_object() && request.args.contains("transfer") && !request.args.contains("name"))
        return take_slice(app, request, responder);
    auto name = text_arg(request, "name");
    if (!name) return responder.reject(name.error());
    if (request.args.is_object() && request.args.contains("size") && !request.args.contains("data"))
        return open_transfer(app, request, responder, std::move(name.value()));
    save_whole(app, request, responder, std::move(name.value()));
}

}  // namespace pelvar::bridge
