#pragma once

namespace pelvar::page_channel_extension {

// Gives the top-level frame of every page the function that carries its requests to the
// program. Called once, when the extension starts.
void connect() noexcept;

}  // namespace pelvar::page_channel_extension
