/*
 * Turns the locale names GLib reports into a language list and enables spell checking with it on
 * the default web context.
 */
#include "platform/linux/window/webkitgtk_spell_checking.h"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/window/spell_languages.h"

namespace pelvar {

void check_spelling() {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    const auto languages = spell_checking_languages(names);
    std::vector<const gchar*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    // WebKit reads up to this null. The pointers borrow from `languages`, which must stay
    // unchanged until the call below.
    list.push_back(nullptr);
    // A language without an installed dictionary is left out by the engine.
    auto* context = webkit_web_context_get_default();
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace pelvar
