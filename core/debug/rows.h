#pragma once
#include <cstdint>
#include <memory_resource>

#include "core/app_memory/app_memory.h"
#include <string>
#include <string_view>
#include <vector>

#include "core/debug/client.h"

// Locals, watches and value-tip rows: package lists that outlive sessions. UI thread only.
namespace debug {

enum class Row_Ref_Kind : int64_t { Local = 0, Watch = 1, Watch_Child = 2 };

struct Var_Row {
    std::pmr::string name{app_memory::pool_resource()};
    std::pmr::string value{app_memory::pool_resource()};
    std::pmr::string type{app_memory::pool_resource()};
    int64_t var_ref = 0;
    int64_t container_ref = 0;
    int64_t depth = 0;
    bool expanded = false;
    uint32_t id = 0;
    bool pending_expand = false;
    uint32_t token = 0;
};

// A pre-order flattening of a tree: a row's descendants follow it with a greater depth.
using Row_List = std::pmr::vector<Var_Row>;

struct Watch {
    std::pmr::string expression{app_memory::pool_resource()};
    std::pmr::string value{app_memory::pool_resource()};
    std::pmr::string type{app_memory::pool_resource()};
    bool is_error = false;
    int64_t var_ref = 0;
    bool expanded = false;
    Row_List children{app_memory::pool_resource()};
    uint32_t id = 0;
    bool pending_expand = false;
    uint32_t token = 0;
};

Row_List& locals();
std::pmr::vector<Watch>& watches();
Row_List& tip_rows();
// The last id handed out; ids and expansion tokens share it and 0 is never handed out.
extern uint32_t next_row_id;
uint32_t _new_row_id();
// Rebuilds the value-tip float after children arrive; may be empty.
extern void (*tip_refresh_hook)();

int64_t add_watch(Client* client, std::string_view expression);
void watches_clear_all();
void remove_watch(int64_t index);
void _request_watch_evaluate(Client* client, int64_t index);
// The index of the first watch with that id, or -1.
int64_t watch_index(uint32_t id);
void _watch_set_ok(int64_t index, std::string_view value, std::string_view type, int64_t var_ref);
void _watch_set_error(int64_t index, std::string_view message);
void _free_str_val(Var_Row& row);
void _free_watch_children(Watch& watch);
void _free_rows(Row_List& rows);

void _request_scopes(Client* client, int64_t frame_id);
void _request_variables(Client* client, int64_t var_ref, uint32_t token, Request_Kind kind);
bool select_frame(Client* client, int64_t index);
void resume(Client* client, std::string_view command, Request_Kind kind);

bool set_variable(Client* client, int64_t container_ref, std::string_view name,
                  std::string_view value, Row_Ref_Kind target, uint32_t row_id);
bool set_expression(Client* client, std::string_view expression, std::string_view value,
                    uint32_t watch_id);
void set_row_value(Var_Row& row, std::string_view value, std::string_view type);

void _remove_descendants(Row_List& list, size_t index);
void _splice_at(Row_List& list, size_t index, Row_List& rows);
std::pmr::vector<std::string_view> _node_path(const Row_List& list, int64_t index,
                                              int64_t base_depth,
                                              std::pmr::memory_resource* allocator);
int64_t _find_by_path(const Row_List& list, std::span<const std::string_view> names,
                      int64_t base_depth);
void _tip_row_reset(size_t index);

// Callbacks of a backend that stands in for the adapter.
void set_locals(Row_List& rows);
void emit_output(Client* client, std::string_view category, std::string_view text);
void emit_terminated(Client* client);
// The program runs on without a stop: the stop's location, frames and locals are cleared.
void set_running(Client* client);
void emit_eval_result(Client* client, bool ok, std::string_view text, std::string_view type);
void set_watch_result(uint32_t watch_id, bool ok, std::string_view value, std::string_view type,
                      int64_t var_ref);
void apply_children(uint32_t token, Row_List& rows);
void cancel_pending_expand(uint32_t token);
// Delivers a stop: the frames (their strings move into the client), the first one selected, a
// Paused event queued. With `check_oneshot`, a "breakpoint" stop removes a run-to-line
// breakpoint it reached.
void set_paused(Client* client, std::pmr::vector<Frame>& frames, std::string_view reason,
                bool check_oneshot);
// Queues a request to show the 0-based line and column of a file.
void emit_navigate(Client* client, std::string_view file, int64_t line, int64_t column);

} // namespace debug
