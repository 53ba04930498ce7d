/*
 * Turns an endpoint template into a request address. The version is percent-encoded first, the
 * placeholders are then replaced by plain text search, and the filled text is parsed last, so the
 * check sees exactly the string that is returned.
 */
#include "updates/endpoint_url.h"

#include <boost/url/parse.hpp>

namespace pelvar {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains its own placeholder
    // cannot loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string encode_version(std::string_view version) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : version) {
        // The unsigned loop variable makes the 0x80 test work and keeps both hex indexes within 0
        // to 15: "1.0.0+5" becomes "1.0.0%2B5".
        if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Result<std::string> build_endpoint_url(const std::string& endpoint, const EndpointValues& values) {
    std::string url = endpoint;
    std::string version = encode_version(values.current_version);
    const std::pair<const char*, const std::string*> fills[] = {
        {"current_version", &version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    };
    for (auto& [name, value] : fills)
        replace_all(url, std::string("%7B%7B") + name + "%7D%7D", *value);
    for (auto& [name, value] : fills)
        replace_all(url, std::string("{{") + name + "}}", *value);
    // Raw braces are not legal in a URI, so a "{{...}}" with an unknown name, left unfilled above,
    // fails here.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return fail(parsed.error().message());
    return url;
}

}  // namespace pelvar
