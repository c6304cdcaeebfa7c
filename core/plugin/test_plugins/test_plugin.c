/* A plugin for the tests, written in C against the public header. Its variants differ by what
 * they export (see CMakeLists.txt). Every call it receives is appended, one line each, to the
 * file named by TEST_PLUGIN_JOURNAL when that is set. */
#include <stdio.h>
#ifdef THREAD_CALLS
#include <pthread.h>
#endif
#include <stdlib.h>
#include <string.h>

#include "core/plugin/editor_plugin.h"

#ifndef PLUGIN_ABI
#define PLUGIN_ABI EDITOR_PLUGIN_ABI_VERSION
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 1
#endif
#ifndef TAG
#define TAG "plugin"
#endif

static const EditorHostApi* api;
/* A procedure of the test program, told of each pane this plugin is told of. */
static void (*attach_probe)(EditorRef e);

static void journal(const char* event, EditorRef e) {
    const char* path = getenv("TEST_PLUGIN_JOURNAL");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    char* name = e && api ? api->get_display_name(e, NULL) : NULL;
    if (name)
        fprintf(f, "%s %s %s\n", TAG, event, name);
    else
        fprintf(f, "%s %s\n", TAG, event);
    if (name) api->str_free(name);
    fclose(f);
}

/* Inserts a greeting at the cursor and says so. */
static void hello(EditorRef e, void* user) {
    static const char text[] = "hello from " TAG;
    (void)user;
    api->insert(e, api->byte_offset(e), text, (int64_t)(sizeof text - 1));
    api->status(e, TAG " said hello");
}

static void on_change(EditorRef e, void* user) {
    (void)user;
    journal("changed", e);
}

/* Hears one change only: it removes itself while it is being called. */
static int once_token;
static void on_change_once(EditorRef e, void* user) {
    journal("once", e);
    api->on_text_changed(e, NULL, user);
}

static void listen_once(EditorRef e, void* user) {
    (void)user;
    api->on_text_changed(e, on_change_once, &once_token);
}

#ifdef THREAD_CALLS
/* Calls the host from a thread of its own, as a careless plugin would, and notes the results. */
static void* call_from_thread(void* arg) {
    EditorRef e = (EditorRef)arg;
    char line[160];
    size_t len = 0;
    int32_t inserted = api->insert(e, 0, "from a thread ", 14);
    int32_t ran = api->run_command(e, "set number");
    char* content = api->get_content(e, &len);
    api->status(e, "status from a thread");
    snprintf(line, sizeof line, "thread insert=%d run_command=%d content=%s", (int)inserted,
             (int)ran, content ? "given" : "none");
    if (content) api->str_free(content);
    journal(line, NULL);
    return NULL;
}

static void thread_calls(EditorRef e, void* user) {
    pthread_t t;
    (void)user;
    if (pthread_create(&t, NULL, call_from_thread, e) != 0) return;
    pthread_join(t, NULL);
    api->status(e, TAG " thread done");
}
#endif

#ifndef NO_ABI
EDITOR_PLUGIN_EXPORT int32_t editor_plugin_abi_version(void) {
    return PLUGIN_ABI;
}
#endif

#ifndef NO_INIT
EDITOR_PLUGIN_EXPORT int32_t editor_plugin_init(const EditorHostApi* host) {
    api = host;
    journal("init", NULL);
    return INIT_RESULT;
}
#endif

#ifdef PLUGIN_NAME
EDITOR_PLUGIN_EXPORT const char* editor_plugin_name(void) {
    journal("name", NULL);
    return PLUGIN_NAME;
}
#endif

#ifdef NULL_NAME
EDITOR_PLUGIN_EXPORT const char* editor_plugin_name(void) {
    return NULL;
}
#endif

EDITOR_PLUGIN_EXPORT void editor_plugin_on_editor_init(EditorRef e) {
    journal("attach", e);
    if (attach_probe) attach_probe(e);
    api->register_command(e, TAG "-hello", hello, NULL);
    api->map_cmd(e, "normal", "<leader>h", TAG "-hello");
    api->register_command(e, TAG "-listen-once", listen_once, NULL);
    api->map_cmd(e, "normal", "<leader>o", TAG "-listen-once");
    api->on_text_changed(e, on_change, NULL);
#ifdef THREAD_CALLS
    api->register_command(e, TAG "-thread", thread_calls, NULL);
    api->map_cmd(e, "normal", "<leader>t", TAG "-thread");
#endif
}

EDITOR_PLUGIN_EXPORT void editor_plugin_on_editor_destroy(EditorRef e) {
    journal("detach", e);
#ifdef OPEN_ON_DESTROY
    /* Opens panes while the host is closing them. */
    journal(api->split_v() ? "split opened" : "split refused", NULL);
    journal(api->tab_new() ? "tab opened" : "tab refused", NULL);
#endif
}

EDITOR_PLUGIN_EXPORT void editor_plugin_shutdown(void) {
    journal("shutdown", NULL);
}

EDITOR_PLUGIN_EXPORT void test_plugin_set_attach_probe(void (*probe)(EditorRef e)) {
    attach_probe = probe;
}

/* For the tests: the table the host handed over. */
EDITOR_PLUGIN_EXPORT const EditorHostApi* test_plugin_host_table(void) {
    return api;
}
