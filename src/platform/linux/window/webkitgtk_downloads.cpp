#include "platform/linux/window/webkitgtk_downloads.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/window/download_delivery_linux.h"
#include "platform/linux/window/webkitgtk_website_data.h"
#include "shell/window/download_names.h"

namespace pelvar {

namespace fs = std::filesystem;

struct WebKitDownloads::Transfer {
    GObjectPtr<WebKitDownload> download;
    unsigned long handlers[3] = {};
    // The download folder, and the program's own folder where the file arrives.
    fs::path folder;
    fs::path working;
    // The safe name once decided; the name it took in the download folder once there.
    std::string name;
    bool failed = false;
    // The user has been told already (or needs not be: the program cancelled it).
    bool settled = false;

    fs::path working_file() const { return working / name; }
};

namespace {

WebKitDownloads* self_of(gpointer data) { return static_cast<WebKitDownloads*>(data); }

// Runs after the navigation policy, for answers it let through.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    try {
        return self_of(data)->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    try {
        self_of(data)->started(download);
    } catch (...) {
    }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) noexcept {
    try {
        self_of(data)->decide_destination(download, suggested_name);
    } catch (...) {
        webkit_download_cancel(download);
    }
    // Decided here, always: WebKit's own choice would overwrite nothing but tell nobody.
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) noexcept {
    try {
        self_of(data)->failed(download, error);
    } catch (...) {
    }
}

void on_finished(WebKitDownload* download, gpointer data) noexcept {
    try {
        self_of(data)->finished(download);
    } catch (...) {
    }
}

// The user's download folder as their desktop names it, else ~/Downloads.
fs::path download_folder() {
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured && *configured) return configured;
    return fs::path(g_get_home_dir()) / "Downloads";
}

// Downloads arrive in folders of the program's, never in the download folder itself,
// where anyone who may add entries could have put a link under the engine's working names.
fs::path transfers_root() { return fs::path(website_cache_folder()) / "downloads"; }

// WebKit may report a transfer that the server cut short as finished; the length the
// server announced says otherwise. A compressed answer announces its compressed length,
// so only a plain one is measured.
bool cut_short(WebKitDownload* download) {
    auto* response = webkit_download_get_response(download);
    if (!response) return false;
    const auto announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return false;
    auto* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    return webkit_download_get_received_data_length(download) < announced;
}

std::string file_uri(const fs::path& path) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? uri.get() : std::string();
}

constexpr const char* kDoneTitle = "Download concluído";
constexpr const char* kFailedTitle = "Falha no download";

}  // namespace

WebKitDownloads::WebKitDownloads(WebKitWebView* view, DownloadHooks hooks)
    : view_(view), context_(webkit_web_view_get_context(view)), hooks_(std::move(hooks)) {
    // One instance runs: what is there was left by a run that ended mid-download.
    clear_transfer_folders(transfers_root());
    started_handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
    decisions_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

WebKitDownloads::~WebKitDownloads() {
    g_signal_handler_disconnect(context_, started_handler_);
    g_signal_handler_disconnect(view_, decisions_handler_);
    for (auto& [download, transfer] : transfers_) {
        for (auto id : transfer->handlers)
            if (id) g_signal_handler_disconnect(download, id);
        webkit_download_cancel(download);
        remove_transfer_folder(transfer->working);
    }
}

bool WebKitDownloads::decide_response(WebKitResponsePolicyDecision* decision) {
    auto* response = webkit_response_policy_decision_get_response(decision);
    // What the view cannot show (a spreadsheet sent without "attachment") is saved, as a
    // browser does; WebKit would drop it without a word. Answers with no content and
    // errors are no files.
    const auto status = webkit_uri_response_get_status_code(response);
    if (status >= 200 && status < 300 && status != 204 && status != 205 &&
        !webkit_response_policy_decision_is_mime_type_supported(decision)) {
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        return true;
    }
    return false;
}

void WebKitDownloads::started(WebKitDownload* download) {
    // The web context is shared; a download that names a view is ours only if it is this one.
    auto* from = webkit_download_get_web_view(download);
    if (from && from != view_) return;
    auto transfer = std::make_unique<Transfer>();
    transfer->download = GObjectPtr<WebKitDownload>::retain(download);
    transfer->handlers[0] = g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
    transfer->handlers[1] = g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
    transfer->handlers[2] = g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
    transfers_[download] = std::move(transfer);
}

void WebKitDownloads::decide_destination(WebKitDownload* download, const char* suggested_name) {
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    auto& transfer = *it->second;
    transfer.folder = download_folder();
    transfer.name = safe_download_name(suggested_name ? suggested_name : "");
    if (g_mkdir_with_parents(transfer.folder.c_str(), 0755) != 0) {
        give_up(transfer, "Não foi possível criar a pasta " + transfer.folder.string() + ": " + std::strerror(errno) + ".");
        return;
    }
    auto working = make_transfer_folder(transfers_root());
    if (!working) {
        give_up(transfer, "Não foi possível baixar " + transfer.name + ": " + working.error() + ".");
        return;
    }
    transfer.working = *working;
    // The folder is new and the program's alone; nothing of the user's can be there.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, file_uri(transfer.working_file()).c_str());
}

void WebKitDownloads::failed(WebKitDownload* download, const GError* error) {
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    auto& transfer = *it->second;
    transfer.failed = true;
    if (transfer.settled) return;
    transfer.settled = true;
    if (!hooks_.notify) return;
    std::string body = transfer.name.empty() ? "Não foi possível baixar o arquivo."
                                             : "Não foi possível baixar " + transfer.name + ".";
    // Where the disk is to blame (full, read-only) the system's own words help the user.
    if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
        body += " " + std::string(error->message);
    hooks_.notify(kFailedTitle, body, nullptr);
}

void WebKitDownloads::finished(WebKitDownload* download) {
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    auto& transfer = *it->second;
    if (!transfer.failed && cut_short(download)) failed(download, nullptr);
    // WebKit reports a failure and then the end.
    if (!transfer.failed) complete(transfer);
    remove_transfer_folder(transfer.working);
    forget(download);
}

void WebKitDownloads::complete(Transfer& transfer) {
    auto delivered = deliver_download(transfer.working_file(), transfer.folder, transfer.name);
    if (!delivered) {
        if (hooks_.notify)
            hooks_.notify(kFailedTitle, "Não foi possível salvar " + transfer.name + ": " + delivered.error() + ".",
                          nullptr);
        return;
    }
    if (!*delivered) {
        if (hooks_.notify)
            hooks_.notify(kFailedTitle,
                          "Já há arquivos demais com o nome " + transfer.name + " em " + transfer.folder.string() + ".",
                          nullptr);
        return;
    }
    transfer.name = **delivered;
    if (!hooks_.notify) return;
    auto reveal = hooks_.reveal;
    auto file = transfer.folder / transfer.name;
    hooks_.notify(kDoneTitle, transfer.name, [reveal, file] {
        if (reveal) reveal(file);
    });
}

void WebKitDownloads::give_up(Transfer& transfer, const std::string& reason) {
    transfer.failed = true;
    transfer.settled = true;
    webkit_download_cancel(transfer.download.get());
    if (hooks_.notify) hooks_.notify(kFailedTitle, reason, nullptr);
}

void WebKitDownloads::forget(WebKitDownload* download) {
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    for (auto id : it->second->handlers)
        if (id) g_signal_handler_disconnect(download, id);
    transfers_.erase(it);
}

}  // namespace pelvar
