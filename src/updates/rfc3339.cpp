/*
 * Walks a date-time text once from left to right, without copying it and stopping at the first
 * problem. A small cursor consumes fixed-width numbers and single characters, and the checker
 * tests each number's range as soon as it is read. None of the parsed values is kept: the outcome
 * is success or a failure message.
 */
#include "updates/rfc3339.h"

#include <string>

namespace pelvar {

namespace {

struct Reader {
    std::string_view s;
    std::size_t at = 0;

    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i, ++at) {
            if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
            value = value * 10 + (s[at] - '0');
        }
        return true;
    }
    // A mismatch leaves the cursor where it was, so callers can try one character after another,
    // as with `T` or `t`.
    bool literal(char c) {
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

Status check_rfc3339(std::string_view text) {
    Reader r{text};
    int year, month, day, hour, minute, second;
    auto component = [&](const char* name) { return fail("the '" + std::string(name) + "' component could not be parsed"); };
    auto range = [&](const char* name) { return fail("the '" + std::string(name) + "' component is out of range"); };
    if (!r.digits(4, year)) return component("year");
    if (!r.literal('-') || !r.digits(2, month)) return component("month");
    if (month < 1 || month > 12) return range("month");
    if (!r.literal('-') || !r.digits(2, day)) return component("day");
    // The month must have passed its range check by now, since days_in indexes its table with
    // `month - 1`; 2023-02-29 fails here and 2024-02-29 passes.
    if (day < 1 || day > days_in(year, month)) return range("day");
    if (!r.literal('T') && !r.literal('t')) return fail("a character literal was not valid");
    if (!r.digits(2, hour)) return component("hour");
    if (hour > 23) return range("hour");
    if (!r.literal(':') || !r.digits(2, minute)) return component("minute");
    if (minute > 59) return range("minute");
    if (!r.literal(':') || !r.digits(2, second)) return component("second");
    // 60 is accepted, at any hour and minute, for leap seconds.
    if (second > 60) return range("second");
    if (r.literal('.')) {
        std::size_t start = r.at;
        while (r.at < text.size() && text[r.at] >= '0' && text[r.at] <= '9') ++r.at;
        // The number of fraction digits is not limited, but a dot with none after it is refused.
        if (r.at == start) return component("subsecond");
    }
    if (r.literal('Z') || r.literal('z')) {
    } else if (r.literal('+') || r.literal('-')) {
        int oh, om;
        if (!r.digits(2, oh)) return component("offset hour");
        if (oh > 23) return range("offset hour");
        if (!r.literal(':') || !r.digits(2, om)) return component("offset minute");
        if (om > 59) return range("offset minute");
    } else {
        return component("offset hour");
    }
    if (r.at != text.size()) return fail("unexpected trailing characters; the end of input was expected");
    return ok();
}

}  // namespace pelvar
