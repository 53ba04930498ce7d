#include "bridge/save_file_command.h"

#include <memory>

#include "bridge/base64.h"
#include "bridge/command_args.h"
#include "shell/path_text.h"
#include "shell/platform.h"
#include "shell/utf8.h"

namespace pelvar::bridge {
namespace {

// The one-shot channel from the dialog back to the request. Dropped unanswered (the
// dialog lost its answer), it rejects with "channel closed".
class SaveChannel {
public:
    // `data` is base64 that passed check_base64; it is decoded while it is written.
    SaveChannel(App app, Responder responder, std::string data)
        : app_(std::move(app)), responder_(std::move(responder)), data_(std::move(data)) {}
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
        app_.spawn([responder = responder_, data = std::move(data_), path = std::move(*chosen)] {
            Base64Reader reader(data);
            auto written = platform::write_file_replacing(
                path, [&](std::span<std::uint8_t> buffer) { return reader.read(buffer); });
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
    std::string data_;
    bool answered_ = false;
};

}  // namespace

void run_save_file(const App& app, IpcRequest& request, const Responder& responder) {
    auto name = text_arg(request, "name");
    if (!name) return responder.reject(name.error());
    // The payload is the largest thing a page sends: moved, never copied, and decoded only
    // into the file.
    auto data = take_text_arg(request, "data");
    if (!data) return responder.reject(data.error());

    app.spawn([app, responder, name = std::move(name.value()), data = std::move(data.value())]() mutable {
        if (auto checked = check_base64(data); !checked) return responder.reject(checked.error());
        auto channel = std::make_shared<SaveChannel>(app, responder, std::move(data));
        app.post([app, name, channel] {
            app.facility<Dialogs>().save_file(name, [channel](SaveAnswer chosen) { channel->answer(std::move(chosen)); });
        });
    });
}

}  // namespace pelvar::bridge
