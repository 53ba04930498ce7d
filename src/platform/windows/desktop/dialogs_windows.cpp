// The save dialog (IFileSaveDialog) and error message boxes, each on a thread of its own so
// the event loop never waits for the user.
#include <windows.h>
#include <shobjidl.h>

#include <thread>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/win32_com.h"
#include "shell/app/platform.h"

namespace pelvar {

namespace {

// The chosen path, nothing when the user cancelled, or no answer at all when the dialog
// could not be shown or its choice is not a file-system path (the caller then sees a
// closed channel rather than a wrong file).
std::optional<SaveAnswer> ask_for_save_location(const std::wstring& suggested_name) {
    ComApartment apartment;
    ComPtr<IFileSaveDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                      reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result)) return std::nullopt;
    // The name is suggested as it came; the dialog decides what to make of it. No filters,
    // no folder, no title and no owner window.
    dialog->SetFileName(suggested_name.c_str());
    result = dialog->Show(nullptr);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return SaveAnswer{};
    if (FAILED(result)) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
    CoTaskString path;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || path.empty()) return std::nullopt;
    return SaveAnswer{std::filesystem::path(std::wstring(path.get()))};
}

class WindowsDialogs : public Dialogs {
public:
    explicit WindowsDialogs(App app) : app_(std::move(app)) {}

    void save_file(const std::string& suggested_name, std::function<void(SaveAnswer)> answer) override {
        // Prepared on the loop thread, shown on a single-threaded apartment of its own.
        app_.post([name = widen(suggested_name), answer = std::move(answer)]() mutable {
            try {
                std::thread([name = std::move(name), answer = std::move(answer)]() mutable noexcept {
                    try {
                        if (auto chosen = ask_for_save_location(name)) answer(std::move(*chosen));
                    } catch (...) {
                    }
                }).detach();
            } catch (...) {
                // No thread: the answer is dropped, which the caller sees as a closed channel.
            }
        });
    }

    void show_error(const std::string& title, const std::string& message) override {
        try {
            std::thread([title = widen(title), message = widen(message)]() noexcept {
                MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
            }).detach();
        } catch (...) {
        }
    }

private:
    App app_;
};

class DialogFacility : public Facility {
public:
    Status init(App& app) override {
        app.provide<Dialogs>(std::make_shared<WindowsDialogs>(app));
        return ok();
    }
};

}  // namespace

std::shared_ptr<Facility> platform::make_dialog_facility() { return std::make_shared<DialogFacility>(); }

}  // namespace pelvar
