/*
 * Turns a launch's working directory and arguments into one text and back, and picks the link out
 * of an argument list. make_handoff and parse_handoff must agree on the bar and the closing NUL.
 * link_from_arguments is the single test for a link, so the failure message reports one as lost by
 * the same rule.
 */
#include "shell/links/handoff.h"

#include <algorithm>

#include "shell/base/utf8.h"
#include "shell/net/url.h"

namespace pelvar {

std::string make_handoff(const std::string& cwd, const std::vector<std::string>& args) {
    std::string text = cwd + "|";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += '|';
        text += args[i];
    }
    // Appended as a char: the string literal "\0" would add nothing.
    text += '\0';
    return text;
}

HandOff parse_handoff(std::string_view bytes) {
    // Without a NUL the whole input is read.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text = to_valid_utf8(bytes);
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        std::size_t bar = text.find('|', from);
        // Runs at least once, so pieces.front() below exists even for empty input. For the last
        // piece the count is huge and substr clamps it.
        pieces.push_back(text.substr(from, bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    HandOff handoff;
    handoff.cwd = std::move(pieces.front());
    handoff.args.assign(std::make_move_iterator(pieces.begin() + 1),
                        std::make_move_iterator(pieces.end()));
    return handoff;
}

std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
    // A launch with a further option beside the link therefore carries none.
    if (args.size() != 2) return std::nullopt;
    auto link = url::parse_absolute(args[1]);
    if (!link) return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), link->scheme) == schemes.end()) return std::nullopt;
    return link->href;
}

std::string unanswered_handoff_message(const std::string& product_name, const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes) {
    std::string message = product_name + ": a instância aberta não respondeu";
    // Only a link the running instance would have taken is named as lost.
    if (link_from_arguments(args, schemes)) message += "; o link não foi entregue";
    return message + ".\n";
}

}  // namespace pelvar
