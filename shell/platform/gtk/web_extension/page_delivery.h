// What the shell and its web-process extension agree on to hand a large byte reply to the page.
//
// The shell sends the page one message per reply: kReplyBytesMessage with parameters (ticket, size) and
// the reply's bytes as a sealed memory file. The extension copies the file into an ArrayBuffer (off the
// page's thread) and hands it to the bridge in the main world of the top frame of the local page, then
// answers kReplyBytesDelivered. Only then does the shell finish the call, naming the ticket in
// kHeaderReplyDelivered; the bridge resolves the call with the buffer it holds under that ticket. Without
// that answer (no extension, another page, kReplyBytesRefused) the shell replies another way.
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell {

inline constexpr char kReplyBytesMessage[] = "lumetra.reply-bytes";
inline constexpr char kReplyBytesDelivered[] = "lumetra.reply-bytes.delivered";
inline constexpr char kReplyBytesRefused[] = "lumetra.reply-bytes.refused";
inline constexpr char kReplyBytesParameters[] = "(st)";  // ticket, byte count
inline constexpr std::string_view kHeaderReplyDelivered = "Lumetra-Reply-Delivered";

// Byte replies this large or larger go this way.
inline constexpr size_t kPageDeliveryMinBytes = kSealedReplyMinBytes;

// The bridge function the extension calls: ShellBridge.__bytes(ticket, buffer).
inline constexpr char kBridgeObject[] = "ShellBridge";
inline constexpr char kBridgeTakeBytes[] = "__bytes";

// The module's file name, and the folder next to the program that holds it alone (the engine loads
// every module it finds in that folder).
inline constexpr char kExtensionFolder[] = "lumetra-web-extensions";
inline constexpr char kExtensionFile[] = "liblumetra-bridge-extension.so";

// True for a URI of the local page as the engine writes it: "lumetra://localhost", then "/" or nothing.
bool IsLocalPageUri(std::string_view uri);

// True for a ticket of 32 lower-case hexadecimal digits.
bool IsReplyTicket(std::string_view ticket);

}  // namespace lumetra::shell
