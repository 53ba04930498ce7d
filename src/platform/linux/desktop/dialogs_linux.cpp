#include <gtk/gtk.h>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/desktop/desktop_facilities_linux.h"
#include "shell/app/platform.h"

namespace pelvar {

namespace {

struct SaveRequest {
    std::function<void(SaveAnswer)> answer;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
    // The dialog's own reference, taken when it was shown, ends with this response.
    auto owned = GObjectPtr<GtkNativeDialog>::adopt(dialog);
    try {
        SaveAnswer answer;
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (filename) answer = std::filesystem::path(filename.get());
        }
        // A chosen location that is no local path drops the answer: the caller sees a closed
        // channel rather than a wrong file.
        if (response != GTK_RESPONSE_ACCEPT || answer) request->answer(std::move(answer));
    } catch (...) {
        // The request's destruction closes the channel; the page sees the command fail.
    }
}

void on_message_response(GtkDialog* dialog, gint, gpointer) noexcept {
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void GtkDialogs::save_file(const std::string& suggested_name,
                           std::function<void(SaveAnswer)> answer) {
    auto request = std::make_shared<SaveRequest>(SaveRequest{std::move(answer)});
    app_.post([suggested_name, request] {
        // Shown without a nested loop: the event loop keeps running while it is open.
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_save_response),
                         new SaveRequest{std::move(request->answer)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

void GtkDialogs::show_error(const std::string& title, const std::string& message) {
    app_.post([title, message] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                   GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                                   message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
        gtk_widget_show(dialog);
    });
}

Status OpenerFacility::init(App& app) {
    app.provide<Opener>(std::make_shared<LinuxOpener>());
    return ok();
}

Status NotificationFacility::init(App& app) {
    app.provide<Notifier>(
        std::make_shared<LinuxNotifier>(app.settings().product_name, app.settings().identifier));
    return ok();
}

Status DialogFacility::init(App& app) {
    app.provide<Dialogs>(std::make_shared<GtkDialogs>(app));
    return ok();
}

}  // namespace pelvar

namespace pelvar::platform {

std::shared_ptr<Facility> make_opener_facility() { return std::make_shared<OpenerFacility>(); }
std::shared_ptr<Facility> make_notification_facility() {
    return std::make_shared<NotificationFacility>();
}
std::shared_ptr<Facility> make_dialog_facility() { return std::make_shared<DialogFacility>(); }

}  // namespace pelvar::platform
