// Attachments for the download tests and bench: /__download/<file>?bytes=N answers N bytes
// of numbered lines, made piece by piece as they are sent (a 200 MB answer holds 64 KiB at
// a time). name=… sets the attachment's file name, pace=ms waits before each piece,
// drop=1 closes the connection half-way, inline=1 leaves out Content-Disposition, type=…
// replaces text/csv.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "routes.h"

namespace devserver {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kLine = 16;

// Byte `offset` of an endless run of lines "linha 000000000\n", so any piece can be made
// without the ones before it.
void fill(std::string& piece, std::size_t offset, std::size_t length) {
    piece.resize(length);
    char line[32];
    for (std::size_t i = 0; i < length;) {
        std::size_t at = offset + i;
        std::snprintf(line, sizeof line, "linha %09zu\n", at / kLine % 1000000000);
        std::size_t from = at % kLine;
        std::size_t n = std::min(kLine - from, length - i);
        piece.replace(i, n, line + from, n);
        i += n;
    }
}

bool plain_ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

// RFC 6266: a plain name as it is; any other as UTF-8 in filename* (RFC 8187), with an
// ASCII stand-in for clients that only read filename.
std::string disposition(const std::string& name) {
    if (plain_ascii(name)) return "attachment; filename=\"" + name + "\"";
    std::string fallback, encoded;
    for (unsigned char c : name) {
        fallback += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    server.Get(R"(/__download/[^/]*)", [](const httplib::Request& req, httplib::Response& res) {
        std::size_t size = req.has_param("bytes") ? std::stoull(req.get_param_value("bytes")) : 64;
        auto pace = std::chrono::milliseconds(req.has_param("pace") ? std::stoi(req.get_param_value("pace")) : 0);
        bool drop = req.has_param("drop");
        if (!req.has_param("inline"))
            res.set_header("Content-Disposition",
                           req.has_param("name") ? disposition(req.get_param_value("name")) : "attachment");
        res.set_header("Cache-Control", "no-store");
        auto type = req.has_param("type") ? req.get_param_value("type") : "text/csv";
        res.set_content_provider(size, type, [size, pace, drop](std::size_t offset, std::size_t length,
                                                                      httplib::DataSink& sink) {
            if (drop && offset >= size / 2) return false;
            if (pace.count() > 0) std::this_thread::sleep_for(pace);
            std::string piece;
            fill(piece, offset, std::min(kPiece, length));
            return sink.write(piece.data(), piece.size());
        });
    });
});

}  // namespace
}  // namespace devserver
