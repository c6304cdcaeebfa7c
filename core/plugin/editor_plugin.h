/* The interface between the editor and its native plugins: the functions a plugin exports and the
 * table of host procedures it receives. Usable from C and C++.
 *
 * A plugin is a shared object placed in ~/.editor.plugins/ (loaded at start, in bytewise name
 * order) or loaded with ":plugin PATH". It exports, with C linkage:
 *
 *   int32_t editor_plugin_abi_version(void);                 required, returns
 *                                                             EDITOR_PLUGIN_ABI_VERSION
 *   int32_t editor_plugin_init(const EditorHostApi *api);    required, 0 refuses the load
 *   const char *editor_plugin_name(void);                    optional, shown by :plugins
 *   void editor_plugin_on_editor_init(EditorRef editor);     optional, every pane, old and new
 *   void editor_plugin_on_editor_destroy(EditorRef editor);  optional, every pane destroyed
 *   void editor_plugin_shutdown(void);                       optional, once at exit
 *
 * Every call, into the plugin and into the table, happens on the editor's UI thread. Text the host
 * returns is a NUL-terminated copy the plugin frees with str_free; text handed to a callback
 * belongs to the host for the duration of the call. Rows, columns and offsets count from 0;
 * columns and offsets are bytes. Plugins are never unloaded. */
#ifndef EDITOR_PLUGIN_H
#define EDITOR_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EDITOR_PLUGIN_ABI_VERSION 1

#if defined(__GNUC__)
#define EDITOR_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define EDITOR_PLUGIN_EXPORT
#endif

/* A pane's editor, valid from editor_plugin_on_editor_init until editor_plugin_on_editor_destroy
 * (or, as returned by split_h, split_v, tab_new and focused_editor, until that pane closes). */
typedef struct EditorPane* EditorRef;

typedef void (*EditorCommandFn)(EditorRef editor, void* user);
typedef void (*EditorTextChangedFn)(EditorRef editor, void* user);
typedef void (*EditorFloatFn)(EditorRef editor, void* user);
/* The reply envelope {"ok":true,"result":...} or {"ok":false,"error":"..."}; it lives only
 * during the call. */
typedef void (*EditorApiDoneFn)(const char* envelope, size_t len, void* user);

/* One row of a picker list; a null string reads as empty. The host copies everything. */
typedef struct EditorFloatItem {
    const char* label;
    const char* detail;
    const char* documentation;
    const char* payload;
    const char* match_text;
    const char* sort_text;
    uint8_t kind;
    uint8_t preselect;
    uint8_t deprecated;
    uint8_t reserved[5];
} EditorFloatItem;

typedef struct EditorFloatOptions {
    int32_t max_rows;        /* visible rows; 0 or less: 10 */
    int32_t max_cols;        /* column limit; 0 or less: none */
    int32_t anchor;          /* 0 cursor cell, 1 pane cell, 2 command line; others: 0 */
    int32_t filter;          /* 1 fuzzy, anything else substring */
    const char* filter_text; /* initial filter; null or empty: none */
    EditorFloatFn on_accept; /* Return or Tab */
    EditorFloatFn on_cancel; /* Esc, or a key in another pane */
    void* user;
} EditorFloatOptions;

typedef struct EditorDiagnostic {
    int32_t line;
    int32_t col_start;
    int32_t col_end;
    int32_t severity; /* 1 error, 2 warning, 3 information, 4 hint */
    char message[256];
} EditorDiagnostic;

/* Slots are only ever added at the end: a plugin built against a shorter table compares
 * struct_size before using a slot past its own end. */
typedef struct EditorHostApi {
    int32_t abi_version;
    int32_t struct_size;

    void (*status)(EditorRef e, const char* msg);
    void (*log)(int32_t level, const char* category, const char* msg);
    int32_t (*run_command)(EditorRef e, const char* cmd);
    int32_t (*handle_key)(EditorRef e, int32_t key, uint32_t rune);
    int32_t (*register_command)(EditorRef e, const char* name, EditorCommandFn fn, void* user);
    int32_t (*map_builtin)(EditorRef e, const char* mode, const char* keys, const char* command);
    int32_t (*map_cmd)(EditorRef e, const char* mode, const char* keys, const char* name);
    void (*str_free)(void* p);
    int64_t (*line_count)(EditorRef e);
    int64_t (*length)(EditorRef e);
    char* (*get_line)(EditorRef e, int64_t line, size_t* out_len);
    char* (*get_content)(EditorRef e, size_t* out_len);
    char* (*get_substring)(EditorRef e, int64_t offset, int64_t len, size_t* out_len);
    int64_t (*offset_for_line)(EditorRef e, int64_t line);
    int32_t (*insert)(EditorRef e, int64_t offset, const char* bytes, int64_t len);
    int32_t (*delete_bytes)(EditorRef e, int64_t offset, int64_t len);
    int64_t (*cursor_row)(EditorRef e);
    int64_t (*cursor_col)(EditorRef e);
    int64_t (*scroll_row)(EditorRef e);
    int64_t (*byte_offset)(EditorRef e);
    void (*goto_line)(EditorRef e, int64_t line);
    void (*goto_position)(EditorRef e, int64_t line, int64_t col);
    void (*center_on_line)(EditorRef e, int64_t line);
    int32_t (*get_mode)(EditorRef e);
    void (*enter_visual_char)(EditorRef e);
    void (*exit_visual)(EditorRef e);
    void (*enter_results)(EditorRef e);
    char* (*get_filename)(EditorRef e, size_t* out_len);
    char* (*get_display_name)(EditorRef e, size_t* out_len);
    int32_t (*is_dirty)(EditorRef e);
    void (*set_content)(EditorRef e, const char* bytes, int64_t len, const char* name);
    char* (*get_search_pattern)(EditorRef e, size_t* out_len);
    void (*set_ghost_text)(EditorRef e, const char* bytes, int64_t len);
    void (*clear_ghost)(EditorRef e);
    char* (*get_ghost_text)(EditorRef e, size_t* out_len);
    void (*on_text_changed)(EditorRef e, EditorTextChangedFn fn, void* user);
    char* (*register_get)(int32_t* out_is_line, size_t* out_len);
    void (*register_paste)(EditorRef e, const char* bytes, int64_t len, int32_t is_line);
    int32_t (*yank_dirty)(void);
    char* (*get_theme)(size_t* out_len);
    int32_t (*set_theme)(const char* name);
    int32_t (*get_color)(const char* role, uint32_t* out_rgba);
    int32_t (*set_color)(const char* role, uint32_t rgba);
    int64_t (*diag_count)(EditorRef e);
    int32_t (*diag_get)(EditorRef e, int64_t index, EditorDiagnostic* out);
    int32_t (*tags_lookup)(const char* file, const char* word, char** out_path, int64_t* out_line);
    void (*tags_push)(const char* path, int64_t row, int64_t col);
    int32_t (*tags_pop)(char** out_path, int64_t* out_row, int64_t* out_col);
    char* (*font_get_family)(size_t* out_len);
    int32_t (*font_get_size)(void);
    int32_t (*float_open)(EditorRef e, const EditorFloatItem* items, int64_t count,
                          const EditorFloatOptions* opts);
    void (*float_close)(EditorRef e);
    int64_t (*float_selected)(void);
    int64_t (*float_count)(void);
    char* (*float_item)(int64_t index, int32_t which, size_t* out_len);
    void (*float_select)(int32_t index);
    void (*float_set_filter)(const char* text);
    char* (*float_get_filter)(size_t* out_len);
    EditorRef (*split_h)(void);
    EditorRef (*split_v)(void);
    EditorRef (*tab_new)(void);
    void (*tab_next)(void);
    void (*tab_prev)(void);
    void (*tab_close)(void);
    int32_t (*tab_count)(void);
    int32_t (*active_tab)(void);
    void (*focus_next)(void);
    EditorRef (*focused_editor)(void);
    char* (*api_call)(EditorRef e, const char* op, const char* args_json, size_t* out_len);
    int32_t (*api_call_async)(EditorRef e, const char* op, const char* args_json,
                              EditorApiDoneFn cb, void* user);
    char* (*api_list)(size_t* out_len);
} EditorHostApi;

#ifdef __cplusplus
}
#endif

#endif /* EDITOR_PLUGIN_H */
