#pragma once

// Everything a platform (src/platform/<name>/) supplies, declared once. The names live in
// pelvar::platform so that a platform missing a piece fails to link naming it here, for
// example "undefined reference to pelvar::platform::make_backend()". Two pieces are
// declared in the header of the role folder that uses them, so that no lower folder
// includes the app layer: make_package_installer (install/package_installer.h) and
// domain_to_ascii (net/idna.h, included here).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app.h"
#include "shell/app/backend.h"
#include "shell/net/idna.h"

namespace pelvar::platform {

// The event loop, windows, menus and web views.
std::shared_ptr<Backend> make_backend();

// Called in the running instance, on the event-loop thread, once per second launch.
using SecondLaunchCallback = std::function<void(App, std::vector<std::string> args, std::string cwd)>;

// The facilities, in the order the application registers them.
std::shared_ptr<Facility> make_single_instance_facility(SecondLaunchCallback on_second_instance);
std::shared_ptr<Facility> make_deep_link_facility();
std::shared_ptr<Facility> make_opener_facility();
std::shared_ptr<Facility> make_notification_facility();
std::shared_ptr<Facility> make_dialog_facility();

// The value of the process's environment variable `name` as UTF-8, or nothing when it is
// unset. On Windows the variable is read in UTF-16, so text outside the code page
// (accented, CJK, emoji) arrives whole.
std::optional<std::string> environment_value(const char* name);

// Writes UTF-8 text to the standard output. A Windows graphical program has none of its own
// unless it was given one (a pipe, a file): started from a command prompt it writes to that
// console instead, and with no console at all the text goes nowhere.
void write_standard_output(const std::string& text);

// Milliseconds since 1970 from the system's most precise clock, truncated; 0 before 1970.
std::uint64_t now_ms();

// Fills the buffer with the next bytes to write and says how many; 0 at the end.
using ChunkSource = std::function<std::size_t(std::span<std::uint8_t> buffer)>;

// Creates the file, or truncates it when it exists, and writes every byte `next` gives in
// place (no temporary file), continuing short writes. On failure the text is the system's
// description and its code: "Permission denied (os error 13)". A file created before a
// failed write stays, possibly shortened.
Status write_file_replacing(const std::filesystem::path& path, const ChunkSource& next);

// Tells the system that `region`, a large buffer about to be filled once and read whole
// (an update package), is best mapped in large pages: one page fault per 2 MiB instead of
// one per 4 KiB where the system offers that. A hint only; nothing changes if it is not taken.
void advise_large_buffer(std::span<std::uint8_t> region) noexcept;

// Faults in the memory of `region`, part of such a buffer, before it is written, without
// changing a byte of it: safe while another thread writes there. Where the system has no
// such call nothing happens, and the writer's own first touch does it.
void prefault_buffer(std::span<std::uint8_t> region) noexcept;

}  // namespace pelvar::platform
