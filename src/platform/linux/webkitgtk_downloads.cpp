#include "platform/linux/webkitgtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/glib_ptr.h"
#include "shell/download_names.h"
#include "shell/result.h"

namespace pelvar {

namespace fs = std::filesystem;

struct WebKitDownloads::Transfer {
    GObjectPtr<WebKitDownload> download;
    unsigned long handlers[4] = {};
    fs::path folder;
    // The final name, once decided; the file arrives under its partial name until then.
    std::string name;
    // The final path promised to it when it began.
    fs::path reserved;
    bool destination_created = false;
    bool failed = false;
    // The user has been told already (or needs not be: the program cancelled it).
    bool settled = false;

    fs::path final_path() const { return folder / name; }
    fs::path partial_path() const { return folder / partial_download_name(name); }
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

void on_created_destination(WebKitDownload* download, gchar*, gpointer data) noexcept {
    self_of(data)->created_destination(download);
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

// Whether anything has this name, a dangling link included.
bool in_use(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames without replacing anything: false when `to` exists.
Result<bool> move_unless_taken(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return fail(std::strerror(errno));
    // A file system that cannot refuse to replace: the check and the rename are apart.
    if (in_use(to)) return false;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    return fail(std::strerror(errno));
}

// WebKit holds the destination with an empty file and writes the data beside it, into
// "<destination>.wkdownload", until the end. Both go; the program may end before WebKit
// gets to it.
void remove_partial(const fs::path& partial) {
    (void)g_unlink(partial.c_str());
    (void)g_unlink((partial.string() + ".wkdownload").c_str());
}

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
        if (transfer->destination_created) remove_partial(transfer->partial_path());
    }
}

bool WebKitDownloads::decide_response(WebKitResponsePolicyDecision* decision) {
    auto* response = webkit_response_policy_decision_get_response(decision);
    auto* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition && disposition_names_a_folder(disposition)) {
        // Refused before WebKit reads the name: reading it would end the network process,
        // and every load and download with it. The page stays as it was.
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        if (hooks_.notify)
            hooks_.notify(kFailedTitle,
                          "Não foi possível baixar o arquivo: o nome que o servidor deu a ele inclui pastas.", nullptr);
        return true;
    }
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
    transfer->handlers[1] = g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), this);
    transfer->handlers[2] = g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
    transfer->handlers[3] = g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
    transfers_[download] = std::move(transfer);
}

void WebKitDownloads::decide_destination(WebKitDownload* download, const char* suggested_name) {
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    auto& transfer = *it->second;
    transfer.folder = download_folder();
    const auto wanted = safe_download_name(suggested_name ? suggested_name : "");
    if (g_mkdir_with_parents(transfer.folder.c_str(), 0755) != 0) {
        give_up(transfer, "Não foi possível criar a pasta " + transfer.folder.string() + ": " + std::strerror(errno) + ".");
        return;
    }
    auto name = free_download_name(wanted, [&](const std::string& candidate) {
        const auto path = transfer.folder / candidate;
        return reserved_.count(path) || in_use(path) || in_use(transfer.folder / partial_download_name(candidate));
    });
    if (!name) {
        give_up(transfer, "Já há arquivos demais com o nome " + wanted + " em " + transfer.folder.string() + ".");
        return;
    }
    transfer.name = *name;
    transfer.reserved = transfer.final_path();
    reserved_.insert(transfer.reserved);
    // The partial file is created anew, never over a file that appeared meanwhile.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, file_uri(transfer.partial_path()).c_str());
}

void WebKitDownloads::created_destination(WebKitDownload* download) {
    auto it = transfers_.find(download);
    if (it != transfers_.end()) it->second->destination_created = true;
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
    // WebKit reports a failure and then the end: the partial file goes, nothing else.
    if (transfer.failed) {
        if (transfer.destination_created) remove_partial(transfer.partial_path());
    } else {
        complete(transfer);
    }
    forget(download);
}

void WebKitDownloads::complete(Transfer& transfer) {
    const auto partial = transfer.partial_path();
    // The name was free when the download began; should a file of that name have come
    // since, the next free one is taken instead of it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto moved = move_unless_taken(partial, transfer.final_path());
        if (!moved) {
            remove_partial(partial);
            if (hooks_.notify)
                hooks_.notify(kFailedTitle, "Não foi possível salvar " + transfer.name + ": " + moved.error() + ".", nullptr);
            return;
        }
        if (*moved) {
            if (!hooks_.notify) return;
            auto reveal = hooks_.reveal;
            auto file = transfer.final_path();
            hooks_.notify(kDoneTitle, transfer.name, [reveal, file] {
                if (reveal) reveal(file);
            });
            return;
        }
        auto next = free_download_name(transfer.name, [&](const std::string& candidate) {
            const auto path = transfer.folder / candidate;
            return (path != transfer.reserved && reserved_.count(path)) || in_use(path);
        });
        if (!next) break;
        transfer.name = *next;
    }
    remove_partial(partial);
    if (hooks_.notify) hooks_.notify(kFailedTitle, "Não foi possível salvar " + transfer.name + ".", nullptr);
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
    if (!it->second->reserved.empty()) reserved_.erase(it->second->reserved);
    transfers_.erase(it);
}

}  // namespace pelvar
