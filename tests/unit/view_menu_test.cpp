#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menu/view_menu.h"
#include "menu/zoom.h"
#include "shell/app/managed_state.h"
#include "shell/app/web_window.h"
#include "support/recording_shell.h"

namespace pelvar {
namespace {

// ---- zoom arithmetic ---------------------------------------------------------------------

TEST(ZoomArithmetic, StepsFollowTheExactBinarySequence) {
    // Each step adds or takes away 0.1 in binary floating point, so rounding errors build up: 1.1
    // + 0.1 gives 1.2000000000000002. Steps stop at 3.0 and 0.5, where repeated values show the
    // clamp. Going down from 3.0 reaches 0.9999999999999983 and not 1.0.
    const struct {
        const char* name;
        double start;
        double (*step)(double);
        std::vector<double> expected;
    } cases[] = {
        {"in from 1.0", 1.0, zoom_in,
         {1.1, 1.2000000000000002, 1.3000000000000003, 1.4000000000000004, 1.5000000000000004,
          1.6000000000000005, 1.7000000000000006, 1.8000000000000007, 1.9000000000000008,
          2.000000000000001, 2.100000000000001, 2.200000000000001, 2.300000000000001,
          2.4000000000000012, 2.5000000000000013, 2.6000000000000014, 2.7000000000000015,
          2.8000000000000016, 2.9000000000000017, 3.0, 3.0, 3.0}},
        {"out from 1.0", 1.0, zoom_out,
         {0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.5000000000000001, 0.5, 0.5}},
        {"out from 3.0", 3.0, zoom_out,
         {2.9, 2.8, 2.6999999999999997, 2.5999999999999996, 2.4999999999999996,
          2.3999999999999995, 2.2999999999999994, 2.1999999999999993, 2.099999999999999,
          1.9999999999999991, 1.899999999999999, 1.799999999999999, 1.6999999999999988,
          1.5999999999999988, 1.4999999999999987, 1.3999999999999986, 1.2999999999999985,
          1.1999999999999984, 1.0999999999999983, 0.9999999999999983}},
    };
    for (const auto& c : cases) {
        double factor = c.start;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // Each result feeds the next step, as repeated menu clicks would.
            factor = c.step(factor);
            // The comparison is exact on purpose; a tolerance would hide a change in how steps are
            // computed, such as rounding to tenths.
            EXPECT_EQ(factor, c.expected[i]) << c.name << ", step " << i + 1;
        }
    }
}

TEST(ZoomArithmetic, ResetIsExactlyOne) {
    // Reset returns the constant itself, which clears the error left by earlier steps.
    EXPECT_EQ(zoom_reset(), 1.0);
    EXPECT_EQ(Zoom{}.factor, 1.0);
}

// ---- the View menu on the recording shell -------------------------------------------------

constexpr const char* kNoPackage = "nenhuma atualização baixada";

// Gives each test an application with the menu installed and a main window open, and records what
// the menu's actions were asked to do. The install action fails by default.
class ViewMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // Both states are registered before install_view_menu, because building the menu stores
        // the restart item's id in RestartItem.
        app().manage<Zoom>();
        app().manage<RestartItem>();
        MenuActions actions;
        actions.install_downloaded_update = [this](App, std::function<void(const std::string&)> on_failure) {
            ++installs;
            // The hook runs inside the action, letting a test observe the state while the menu
            // handler is still at work.
            if (during_install) during_install();
            // Failure is reported through the callback before the action returns; success makes no
            // call at all.
            if (!install_result) on_failure(install_result.error());
        };
        actions.set_error_status = [this](App, const std::string& text) {
            error_texts.push_back(text);
            if (during_error_status) during_error_status();
        };
        actions.base_url = [] { return std::string("https://app.pelvar.app"); };
        // A fatal failure in SetUp keeps the test body from running without a menu.
        ASSERT_TRUE(install_view_menu(app(), actions).ok());
        open_main_window();
    }

    App& app() { return shell.app; }
    double& factor() { return app().state<Zoom>().factor; }
    // The id goes straight to the menu sink, so even the restart item, which starts disabled, can
    // be activated.
    void activate(const std::string& id) { shell.backend->sinks.menu_event(id); }
    std::shared_ptr<testing::RecordingWindow> main_window() {
        return shell.backend->recording_window("main");
    }
    void open_main_window() {
        WindowConfig config;
        config.label = "main";
        config.url = "https://app.pelvar.app/";
        ASSERT_TRUE(app().create_window(config).ok());
    }

    // Whether another thread finds Zoom locked right now.
    bool zoom_locked_elsewhere() {
        bool locked = false;
        // The attempt needs its own thread: trying a std::mutex the caller already holds is
        // undefined, and a recursive one would simply succeed.
        std::thread([&] {
            auto& mutex = app().state<Zoom>().mutex;
            locked = !mutex.try_lock();
            // A successful attempt takes the lock, so it must be given back or the probe itself
            // would block later users.
            if (!locked) mutex.unlock();
        }).join();
        return locked;
    }

    testing::RecordingShell shell;
    Status install_result = fail(kNoPackage);
    int installs = 0;
    std::vector<std::string> error_texts;
    // Empty unless a test sets them, so the actions check before calling.
    std::function<void()> during_install;
    std::function<void()> during_error_status;
};

TEST_F(ViewMenu, EachItemHasItsEffect) {
    using Strings = std::vector<std::string>;
    const struct {
        std::string id;
        double start;
        bool install_succeeds;
        Strings evals;
        // No value means that set_zoom was not called, which differs from applying the old factor
        // again: "zoom-in" at 3.0 still sends 3.0.
        std::optional<double> applied;
        double stored;
        Strings opened;
        int installs;
        Strings errors;
    } cases[] = {
        {"reload", 1.5, false, {"location.reload()"}, {}, 1.5, {}, 0, {}},
        {"zoom-in", 1.0, false, {}, 1.1, 1.1, {}, 0, {}},
        {"zoom-in", 3.0, false, {}, 3.0, 3.0, {}, 0, {}},
        {"zoom-out", 1.0, false, {}, 0.9, 0.9, {}, 0, {}},
        {"zoom-out", 0.5, false, {}, 0.5, 0.5, {}, 0, {}},
        {"zoom-reset", 0.9999999999999983, false, {}, 1.0, 1.0, {}, 0, {}},
        {"open-browser", 1.5, false, {}, {}, 1.5, {"https://app.pelvar.app"}, 0, {}},
        {"restart-update", 1.5, false, {}, {}, 1.5, {}, 1, {kNoPackage}},
        {"restart-update", 1.5, true, {}, {}, 1.5, {}, 1, {}},
        // Standard items, other spellings and unknown ids do nothing.
        {"about", 1.5, false, {}, {}, 1.5, {}, 0, {}},
        {"Reload", 1.5, false, {}, {}, 1.5, {}, 0, {}},
        {"zoom_in", 1.5, false, {}, {}, 1.5, {}, 0, {}},
        {"zoom-in ", 1.5, false, {}, {}, 1.5, {}, 0, {}},
        {"", 1.5, false, {}, {}, 1.5, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\" from " + std::to_string(c.start));
        // A fresh window starts with empty call records, so no row sees the effects of the one
        // before.
        shell.backend->close_window("main");
        open_main_window();
        shell.opener->opened.clear();
        installs = 0;
        error_texts.clear();
        factor() = c.start;
        // The explicit Status gives both branches of the conditional a common type.
        install_result = c.install_succeeds ? ok() : Status(fail(kNoPackage));

        activate(c.id);

        auto window = main_window();
        EXPECT_EQ(window->args_of("eval"), c.evals);
        EXPECT_EQ(window->zoom, c.applied);
        // Checks the number of calls too, since the final zoom alone would not reveal a repeated
        // one.
        EXPECT_EQ(window->args_of("set_zoom").size(), c.applied ? 1u : 0u);
        EXPECT_EQ(factor(), c.stored);
        EXPECT_EQ(shell.opener->opened, c.opened);
        EXPECT_EQ(installs, c.installs);
        EXPECT_EQ(error_texts, c.errors);
        // Reload goes through a script, and no item navigates the window to an address.
        EXPECT_TRUE(window->args_of("load_url").empty());
    }
}

TEST_F(ViewMenu, WithoutMainWindowEveryEventIsDropped) {
    shell.backend->close_window("main");
    factor() = 1.7;
    // Includes items that do not act on the window themselves: without it, the browser stays
    // closed and no install begins.
    for (const char* id : {"reload", "zoom-in", "zoom-out", "zoom-reset", "open-browser",
                           "restart-update"})
        activate(id);
    EXPECT_EQ(factor(), 1.7);
    EXPECT_TRUE(shell.opener->opened.empty());
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(error_texts.empty());
}

TEST_F(ViewMenu, ZoomStaysLockedThroughInstallAndErrorStatus) {
    std::vector<bool> locked;
    // The default failing install leads on to the error status, so one activation passes through
    // both hooks, in this order.
    during_install = [&] { locked.push_back(zoom_locked_elsewhere()); };
    during_error_status = [&] { locked.push_back(zoom_locked_elsewhere()); };
    activate("restart-update");
    EXPECT_EQ(locked, (std::vector<bool>{true, true}));
    // Afterwards the lock must be free again, or the next zoom event would hang.
    EXPECT_FALSE(zoom_locked_elsewhere());
}

TEST_F(ViewMenu, RecreatedWindowStartsUnzoomedAndNextStepUsesStoredFactor) {
    activate("zoom-in");
    activate("zoom-in");
    EXPECT_EQ(main_window()->zoom, 1.2000000000000002);

    shell.backend->close_window("main");
    open_main_window();
    // The new window receives no set_zoom call, although the stored factor stays at
    // 1.2000000000000002.
    EXPECT_EQ(main_window()->zoom, std::nullopt);
    EXPECT_EQ(factor(), 1.2000000000000002);

    // The step starts from the stored factor, not from the new window's own zoom, so it lands on
    // 1.3000000000000003 instead of 1.1.
    activate("zoom-in");
    EXPECT_EQ(main_window()->zoom, 1.3000000000000003);
    EXPECT_EQ(factor(), 1.3000000000000003);
}

TEST_F(ViewMenu, ZoomTheUserGaveThePageIsWhereTheNextStepStarts) {
    // A page factor within 0.5 to 3.0 is only stored, as the page already shows it. One outside is
    // clamped and sent back: 4.0 is stored and applied as 3.0, and the next zoom-in stays there.
    const struct {
        double page;
        double stored;
        std::optional<double> applied;  // again, within the menu's range
        double after_zoom_in;
    } cases[] = {
        {1.5, 1.5, {}, 1.6},
        {0.5, 0.5, {}, 0.6},
        {4.0, 3.0, 3.0, 3.0},
        {0.25, 0.5, 0.5, 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page at " + std::to_string(c.page));
        shell.backend->close_window("main");
        open_main_window();
        // Starting from 1.0, which no row expects, proves that the event set the stored value.
        factor() = 1.0;

        ASSERT_TRUE(app().emit(kPageZoomEvent, nlohmann::json{{"factor", c.page}}.dump()).ok());

        EXPECT_EQ(factor(), c.stored);
        EXPECT_EQ(main_window()->zoom, c.applied);
        activate("zoom-in");
        // Allows for the last bits, because the expected values are written as plain decimals.
        EXPECT_DOUBLE_EQ(factor(), c.after_zoom_in);
    }
    // A payload without a number changes nothing.
    for (const char* payload : {"{}", "{\"factor\":\"2\"}", "not json"}) {
        // The emit itself succeeds even for text that is not JSON. The factor stays at 0.6, left
        // by the last row above.
        ASSERT_TRUE(app().emit(kPageZoomEvent, payload).ok());
        EXPECT_DOUBLE_EQ(factor(), 0.6) << payload;
    }
}

TEST_F(ViewMenu, MenuBarIsTheStandardMenusThenExibir) {
    ASSERT_TRUE(shell.backend->menu_bar.has_value());
    const MenuBarModel& bar = *shell.backend->menu_bar;
    const MenuBarModel standard = default_menu_bar();
    // Must hold before the loop indexes bar.submenus by the standard menu's positions.
    ASSERT_EQ(bar.submenus.size(), standard.submenus.size() + 1);
    for (size_t i = 0; i < standard.submenus.size(); ++i) {
        EXPECT_EQ(bar.submenus[i].label, standard.submenus[i].label);
        ASSERT_EQ(bar.submenus[i].entries.size(), standard.submenus[i].entries.size());
        for (size_t j = 0; j < standard.submenus[i].entries.size(); ++j) {
            // Compares the kind of each entry, so a stock item swapped for another fails even when
            // the counts agree.
            EXPECT_EQ(bar.submenus[i].entries[j].stock, standard.submenus[i].entries[j].stock);
            EXPECT_EQ(bar.submenus[i].entries[j].separator,
                      standard.submenus[i].entries[j].separator);
        }
    }

    const Submenu& view = bar.submenus.back();
    EXPECT_EQ(view.label, "Exibir");
    EXPECT_TRUE(view.enabled);
    // Separators carry empty texts and count as enabled. The restart item is the one entry that
    // starts disabled.
    const struct {
        bool separator;
        const char* id;
        const char* label;
        const char* accelerator;
        bool enabled;
    } expected[] = {
        {false, "reload", "Recarregar", "CmdOrCtrl+R", true},
        {true, "", "", "", true},
        {false, "zoom-reset", "Tamanho real", "CmdOrCtrl+0", true},
        {false, "zoom-in", "Aumentar", "CmdOrCtrl+=", true},
        {false, "zoom-out", "Diminuir", "CmdOrCtrl+-", true},
        {true, "", "", "", true},
        {false, "open-browser", "Abrir no navegador", "", true},
        {false, "restart-update", "Reiniciar para atualizar", "", false},
    };
    // Stops on a wrong count, since the loop reads both lists by the same index.
    ASSERT_EQ(view.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        const MenuEntry& entry = view.entries[i];
        EXPECT_EQ(entry.separator, expected[i].separator);
        EXPECT_EQ(entry.stock, StockItem::none);
        EXPECT_EQ(entry.id, expected[i].id);
        EXPECT_EQ(entry.label, expected[i].label);
        EXPECT_EQ(entry.accelerator, expected[i].accelerator);
        EXPECT_EQ(entry.enabled, expected[i].enabled);
    }

    auto& restart = app().state<RestartItem>();
    std::lock_guard lock(restart.mutex);
    EXPECT_EQ(restart.item_id, "restart-update");
}

TEST_F(ViewMenu, BuildingReplacesTheRestartItemHeldBefore) {
    {
        auto& restart = app().state<RestartItem>();
        std::lock_guard lock(restart.mutex);
        restart.item_id = "earlier";
    }
    // Building again must overwrite "earlier"; a leftover id would point at an item of a menu that
    // has been replaced.
    ASSERT_TRUE(build_menu_bar(app()).ok());
    auto& restart = app().state<RestartItem>();
    std::lock_guard lock(restart.mutex);
    EXPECT_EQ(restart.item_id, "restart-update");
}

}  // namespace
}  // namespace pelvar
