#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace editor {

struct Editor;

// Process-wide options of the setting commands (UI thread only). The renderer options are kept
// and persisted here for the windowed renderer; the terminal front end does not use them.
enum class Shader_Effect : int32_t { None = 0, Color_Grade = 1, Grayscale = 2 };
extern bool no_ligatures;
extern bool shader_on;
extern Shader_Effect shader_effect;
extern float shader_intensity;
extern bool no_gpu;
// The host starts or stops the MCP server to match it.
extern bool mcp_enabled;
// The hourly release check runs only while it is on.
extern bool updatecheck_enabled;
// Points; 0 means the front end's default.
extern int64_t font_size;

// At most this many AI suggestion requests start in a minute (0 stops them).
extern int64_t ai_suggestions_max_per_minute;
constexpr int64_t ai_suggestions_rate_cap = 64;
// Host slots of the AI model override: read it, set it (empty clears it). Empty slots: no
// override is kept.
extern std::string (*ghost_model_hook)();
extern void (*set_ghost_model_hook)(std::string_view model);
// Where AI suggestion requests go: an https URL, or http on the loopback interface (the key is
// sent with every request and never crosses a network in the clear).
extern std::string ai_suggestions_url;
inline constexpr std::string_view ai_suggestions_default_url =
    "https://api.anthropic.com/v1/messages";
bool ai_suggestions_url_allowed(std::string_view url);

// Apply a new value, write it to ~/.editor when `persist`, and report it.
void _apply_inline_suggest(Editor* e, std::string_view value, bool persist);
void _apply_ai_max(Editor* e, std::string_view text, bool persist);
void _apply_ai_model(Editor* e, std::string_view text, bool persist);
void _apply_ai_url(Editor* e, std::string_view text, bool persist);

} // namespace editor
