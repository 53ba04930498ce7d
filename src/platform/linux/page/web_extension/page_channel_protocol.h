#pragma once

// What the program and the page-channel part of its web-process extension
// (page_channel_extension.cpp) say to each other.
namespace pelvar::page_channel_protocol {

// The function the extension gives the page world of the top-level frame as its window
// object is made; the page's IPC object takes it at document start and removes the name.
inline constexpr const char* kFunctionName = "__pelvarChannel";

// Extension to program, with a reply: the address of the top-level frame as the web process
// has it (never anything the page says), and the page's request text as it wrote it (joined
// here when a large text argument came apart from it).
inline constexpr const char* kRequestMessage = "pelvar-page-request";
inline constexpr const char* kRequestType = "(ss)";

// The reply: whether the command succeeded, then its JSON result or its failure text.
inline constexpr const char* kReplyMessage = "pelvar-page-reply";
inline constexpr const char* kReplyType = "(bs)";

}  // namespace pelvar::page_channel_protocol
