#include "menu/view_menu.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "menu/zoom.h"
#include "shell/app/managed_state.h"
#include "shell/app/web_window.h"

namespace pelvar {
namespace {

MenuEntry item(std::string id, std::string label, std::string accelerator, bool enabled = true) {
    MenuEntry entry;
    entry.id = std::move(id);
    entry.label = std::move(label);
    entry.accelerator = std::move(accelerator);
    entry.enabled = enabled;
    return entry;
}

MenuEntry separator() {
    MenuEntry entry;
    entry.separator = true;
    return entry;
}

}  // namespace

Result<MenuBarModel> build_menu_bar(App app) {
    MenuBarModel bar = default_menu_bar();

    // Created in this order so that the restart item exists before its id is shared with
    // the update cycle; shown below in the menu's own order.
    MenuEntry reload = item("reload", "Recarregar", "CmdOrCtrl+R");
    MenuEntry zoom_in_item = item("zoom-in", "Aumentar", "CmdOrCtrl+=");
    MenuEntry zoom_out_item = item("zoom-out", "Diminuir", "CmdOrCtrl+-");
    MenuEntry zoom_reset_item = item("zoom-reset", "Tamanho real", "CmdOrCtrl+0");
    MenuEntry open_browser = item("open-browser", "Abrir no navegador", "");
    // Enabled by the update cycle once an update has been downloaded.
    MenuEntry restart = item("restart-update", "Reiniciar para atualizar", "", false);

    {
        auto& restart_item = app.state<RestartItem>();
        std::lock_guard lock(restart_item.mutex);
        restart_item.item_id = restart.id;
    }

    MenuEntry first_separator = separator();
    MenuEntry second_separator = separator();

    bar.submenus.push_back(Submenu{
        "Exibir",
        {std::move(reload), std::move(first_separator), std::move(zoom_reset_item),
         std::move(zoom_in_item), std::move(zoom_out_item), std::move(second_separator),
         std::move(open_browser), std::move(restart)},
        true});
    return bar;
}

void handle_menu_event(App app, const std::string& id, const MenuActions& actions) {
    auto window = app.window("main");
    if (!window) return;

    // Held for the whole event, the start of the install included; the update record's
    // lock may be taken inside it, never the other way round. A failure reported after a
    // system installer has run comes in an event of its own, without it.
    Zoom& zoom = app.state<Zoom>();
    std::lock_guard lock(zoom.mutex);

    auto apply_zoom = [&](double factor) {
        // Stored first: the factor stays even when the web view refuses it.
        zoom.factor = factor;
        (void)window->set_zoom(zoom.factor);
    };

    if (id == "reload") {
        (void)window->eval("location.reload()");
    } else if (id == "zoom-in") {
        apply_zoom(zoom_in(zoom.factor));
    } else if (id == "zoom-out") {
        apply_zoom(zoom_out(zoom.factor));
    } else if (id == "zoom-reset") {
        apply_zoom(zoom_reset());
    } else if (id == "open-browser") {
        // The configured base address, not the page being shown.
        (void)app.facility<Opener>().open_url(actions.base_url());
    } else if (id == "restart-update") {
        actions.install_downloaded_update(app, [app, set_error_status = actions.set_error_status](
                                                   const std::string& failure) { set_error_status(app, failure); });
    }
}

void take_page_zoom(App app, double page_factor) {
    auto window = app.window("main");
    if (!window) return;
    Zoom& zoom = app.state<Zoom>();
    std::lock_guard lock(zoom.mutex);
    zoom.factor = zoom_within_range(page_factor);
    if (zoom.factor != page_factor) (void)window->set_zoom(zoom.factor);
}

Status install_view_menu(App app, MenuActions actions) {
    auto bar = build_menu_bar(app);
    if (!bar) return fail(bar.error());
    if (Status installed = app.set_menu_bar(*bar); !installed) return installed;
    app.on_menu_event([actions = std::move(actions)](App app, const std::string& id) {
        handle_menu_event(std::move(app), id, actions);
    });
    app.listen(kPageZoomEvent, [app](const std::string& payload) {
        const auto parsed = nlohmann::json::parse(payload, nullptr, false);
        if (parsed.is_object() && parsed.contains("factor") && parsed["factor"].is_number())
            take_page_zoom(app, parsed["factor"].get<double>());
    });
    return ok();
}

}  // namespace pelvar
