/*
 * Reads a release manifest from JSON and picks the package for one machine from it. parse_manifest
 * accepts two shapes, a "platforms" object with one entry per target or a single top-level url and
 * signature, and stops at the first field that is wrong. target_candidates builds the keys to look
 * for, and choose_package tries them in order against the parsed manifest. choose_package relies
 * on parse_manifest having filled one of the two shapes completely.
 */
#include "updates/manifest.h"

#include <boost/url/parse.hpp>

#include "updates/rfc3339.h"

namespace pelvar {

namespace {

using nlohmann::json;

std::string type_error(const std::string& key, const char* expected) {
    return "invalid type for `" + key + "`: expected " + expected;
}

// A string member, absent when missing or null.
Result<std::optional<std::string>> optional_string(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(type_error(key, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// Parses only to validate; the manifest keeps the address exactly as it was written.
Status check_absolute_url(const std::string& key, const std::string& text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return fail("invalid value for `" + key + "`: " + parsed.error().message());
    return ok();
}

Result<PlatformEntry> parse_entry(const json& value) {
    if (!value.is_object()) return fail("invalid type for a platform entry: expected an object");
    PlatformEntry entry;
    // Both fields are required here, so unlike in optional_string a null is a type error and not
    // an absent value.
    for (const char* key : {"url", "signature"}) {
        auto it = value.find(key);
        if (it == value.end()) return fail(std::string("missing field `") + key + "`");
        if (!it->is_string()) return fail(type_error(key, "a string"));
        (std::string(key) == "url" ? entry.url : entry.signature) = it->get<std::string>();
    }
    if (auto status = check_absolute_url("url", entry.url); !status) return fail(status.error());
    return entry;
}

}  // namespace

Result<ReleaseManifest> parse_manifest(const json& j) {
    if (!j.is_object()) return fail("invalid type: expected a release object");
    ReleaseManifest m;

    // "name" is another spelling of "version": giving both counts as one key twice.
    bool has_version = j.contains("version"), has_name = j.contains("name");
    // Presence is what counts, even for null: a null "version" beside a valid "name" is still a
    // duplicate, and alone it fails the string check below.
    if (has_version && has_name) return fail("duplicate field `version`");
    if (!has_version && !has_name) return fail("missing field `version`");
    const json& version = j.at(has_version ? "version" : "name");
    if (!version.is_string()) return fail(type_error("version", "a string"));
    std::string text = version.get<std::string>();
    // Drops every leading "v": "v1.2.3" gives first = 1 and parses "1.2.3". An empty text or one
    // made only of "v" gives npos, and the parser receives an empty view instead of substr()
    // throwing.
    std::size_t first = text.find_first_not_of('v');
    auto parsed = parse_semver(first == std::string::npos ? std::string_view() : std::string_view(text).substr(first));
    if (!parsed) return fail(parsed.error());
    m.version = parsed.value();

    auto notes = optional_string(j, "notes");
    if (!notes) return fail(notes.error());
    m.notes = notes.value();

    auto pub_date = optional_string(j, "pub_date");
    if (!pub_date) return fail(pub_date.error());
    // The date is checked but stored as the original text.
    if (pub_date.value()) {
        if (auto valid = check_rfc3339(*pub_date.value()); !valid)
            return fail("invalid value for `pub_date`: " + valid.error());
    }
    m.pub_date = pub_date.value();

    auto platforms = j.find("platforms");
    // An empty object still counts as present, so such a manifest parses and choose_package then
    // finds nothing in it.
    if (platforms != j.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return fail(type_error("platforms", "an object"));
        std::map<std::string, PlatformEntry> entries;
        for (auto& [key, value] : platforms->items()) {
            // One malformed entry fails the whole manifest, even when it belongs to another
            // target.
            auto entry = parse_entry(value);
            if (!entry) return fail(entry.error());
            entries.emplace(key, entry.value());
        }
        m.platforms = std::move(entries);
        // Returns before the top-level url and signature are looked at, so mistakes in them do not
        // matter when packages are named per target.
        return m;
    }

    // Without "platforms" both top-level fields become mandatory, which is what lets
    // choose_package dereference them.
    auto url = optional_string(j, "url");
    if (!url) return fail(url.error());
    if (!url.value()) return fail("the `url` field was not set on the updater response");
    if (auto status = check_absolute_url("url", *url.value()); !status) return fail(status.error());
    auto signature = optional_string(j, "signature");
    if (!signature) return fail(signature.error());
    if (!signature.value()) return fail("the `signature` field was not set on the updater response");
    m.url = url.value();
    m.signature = signature.value();
    return m;
}

// For "linux", "x86_64" and kind "deb" this gives "linux-x86_64-deb", then "linux-x86_64"; without
// a kind only the second.
std::vector<std::string> target_candidates(const std::string& os, const std::string& arch,
                                           const std::optional<std::string>& kind) {
    std::vector<std::string> out;
    if (kind) out.push_back(os + "-" + arch + "-" + *kind);
    out.push_back(os + "-" + arch);
    return out;
}

Result<PlatformEntry> choose_package(const ReleaseManifest& manifest,
                                     const std::vector<std::string>& candidates) {
    // Dereferences both optionals without a test: a manifest built in another way than by
    // parse_manifest must set them whenever platforms is absent.
    if (!manifest.platforms) return PlatformEntry{*manifest.url, *manifest.signature};
    // The order of the candidates decides, not the order of the map, so the specific key wins when
    // both exist.
    for (auto& key : candidates) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end()) return it->second;
    }
    // Builds a quoted list for the message, such as ["linux-x86_64-deb", "linux-x86_64"].
    std::string list = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i)
        list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return fail("None of the fallback platforms `" + list +
                "` were found in the response `platforms` object");
}

}  // namespace pelvar
