/*
 * Fills the two placeholders of the offline page, escaping each value for the place it lands in:
 * the product name as HTML, the retry address as a script literal. The two escapers cannot be
 * swapped, since entities are not decoded inside a script element and script_string brings its own
 * quotes.
 */
#include "shell/window/offline_page.h"

#include <nlohmann/json.hpp>

#include "shell/base/embedded.h"

namespace pelvar {

namespace {

// Going byte by byte leaves multi-byte UTF-8 intact, because its bytes are never ASCII.
std::string html_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JSON string is a script string literal; escaping "<", ">" and "&" as well keeps
// "</script>" and "<!--" out of the element.
std::string script_string(const std::string& text) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    const std::string json = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (char c : json) {
        switch (c) {
            // In this JSON the three characters occur only inside the string, where the escape
            // reads back as the same character.
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

// The placeholder must not be empty: find would match at the same position for ever.
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(placeholder, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out += value;
        from = at + placeholder.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string fill_offline_page(std::string_view page, const std::string& product_name, const std::string& retry_url) {
    std::string out(page);
    replace_all(out, "__PELVAR_PRODUCT_NAME__", html_text(product_name));
    replace_all(out, "__PELVAR_RETRY_URL__", script_string(retry_url));
    return out;
}

std::string offline_page(const std::string& product_name, const std::string& retry_url) {
    return fill_offline_page(embedded::text(embedded::offline_page, embedded::offline_page_size), product_name,
                             retry_url);
}

}  // namespace pelvar
