#pragma once
#include <string>

#include "core/lsp/client.h"
#include "core/lsp/registry.h"

// Hover text, the completion list (or its best candidate as ghost text) and signature help in
// the editor's popup float. UI thread only; the event's strings are valid during each call.
namespace lsp {

// One glyph per completion kind 2..25; every other kind shows a blank.
inline constexpr std::string_view Completion_Glyphs = "fffpvCIMpuvEks#FrDe=S!oT";

void open_hover(const Event_Hover& event);
void open_completion_from_event(Client* client, Server_Entry& entry, const Event_Completion& event);
// "f len": the kind's glyph, one blank, the label.
std::string _completion_label_with_kind(const Completion_Item& item);
void open_signature_help_from_event(Server_Entry& entry, const Event_Signature_Help& event);

} // namespace lsp
