#include "shell/app/platform.h"
#include "updates/update_cycle.h"

#include "shell/app/managed_state.h"
#include "updates/download_rules.h"
#include "updates/updater.h"

namespace pelvar {

namespace {

void enable_restart_item(App app) {
    auto& item = app.state<RestartItem>();
    std::lock_guard lock(item.mutex);
    if (!item.item_id) return;
    // Menus belong to the event-loop thread; the cycle runs on a worker.
    app.post([app, id = *item.item_id] { (void)app.set_menu_item_enabled(id, true); });
}

void schedule_cycle(App app, std::chrono::milliseconds delay) {
    app.spawn_after(delay, [app] {
        // The next cycle comes an interval after this one ends, however it ends: a stalled
        // transfer is abandoned by the HTTP client, and nothing a cycle throws stops the loop.
        try {
            (void)run_update_cycle(app);
        } catch (...) {
        }
        schedule_cycle(app, app.state<UpdaterState>().config.interval);
    });
}

}  // namespace

void DownloadProgress::received(std::size_t chunk, std::optional<std::uint64_t> content_length) {
    downloaded_ += chunk;
    if (!content_length) return;
    std::uint32_t percent = download_percent(downloaded_, *content_length);
    set_update_status(app_, [percent](UpdateStatus& s) { s.progress = percent; });
}

UpdateStatus run_update_cycle(App app) {
    set_update_status(app, [](UpdateStatus& s) {
        s.status = "checking";
        s.error.reset();
    });

    auto updater = setup_updater(app);
    if (!updater) {
        return set_update_status(app, [&](UpdateStatus& s) {
            s.status = "error";
            s.error = updater.error();
        });
    }

    auto checked = updater->check();
    if (!checked) {
        return set_update_status(app, [&](UpdateStatus& s) {
            s.status = "error";
            s.error = checked.error();
            s.checked_at = platform::now_ms();
        });
    }
    if (!checked.value()) {
        return set_update_status(app, [](UpdateStatus& s) {
            s.status = "up-to-date";
            s.latest = s.version;
            s.checked_at = platform::now_ms();
        });
    }
    Release release = std::move(*checked.value());
    set_update_status(app, [&](UpdateStatus& s) {
        s.status = "downloading";
        s.latest = release.version_text;
        s.progress = 0;
        s.checked_at = platform::now_ms();
    });

    DownloadProgress progress(app);
    auto bytes = updater->download(release, [&progress](std::size_t chunk, std::optional<std::uint64_t> length) {
        progress.received(chunk, length);
    });
    if (!bytes) {
        return set_update_status(app, [&](UpdateStatus& s) {
            s.status = "error";
            s.error = bytes.error();
        });
    }

    {
        auto& updates = app.state<Updates>();
        std::lock_guard lock(updates.pending_mutex);
        updates.pending = PendingUpdate{std::move(release), std::move(bytes.value())};
    }
    enable_restart_item(app);
    return set_update_status(app, [](UpdateStatus& s) {
        s.status = "downloaded";
        s.progress = 100;
    });
}

void update_loop(App app) { schedule_cycle(app, app.state<UpdaterState>().config.first_delay); }

void install_downloaded_update(App app, InstallFailed on_failure) {
    std::optional<PendingUpdate> taken;
    {
        auto& updates = app.state<Updates>();
        std::lock_guard lock(updates.pending_mutex);
        taken.swap(updates.pending);
    }
    if (!taken) return on_failure(kNothingDownloaded);
    auto updater = setup_updater(app);
    if (!updater) return on_failure(updater.error());
    auto finish = [app, on_failure](Status installed) {
        if (!installed) return on_failure(installed.error());
        // The exit clean-up (the single-instance claim, for one) runs only now, when the
        // next copy is about to start: a refused install keeps the claim.
        app.restart();
    };
    // The installer reads the bytes during the call only; they go when it returns.
    updater->install(taken->release, taken->bytes, [app, finish](Status installed) {
        if (app.on_event_loop_thread()) return finish(installed);
        app.post([finish, installed] { finish(installed); });
    });
}

}  // namespace pelvar
