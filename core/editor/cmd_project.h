#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

// The host services behind the project, MCP, plugin and working-directory commands, reached
// through slots that the host fills at start. An empty slot gives the command's "not available"
// answer.
namespace editor {

struct Cd_Result {
    bool ok = false;
    std::pmr::string message; // why it failed; empty on success
};

// host.cd and host.cwd.
extern Cd_Result (*cd_hook)(std::string_view dir, std::pmr::memory_resource* allocator);
extern std::pmr::string (*cwd_hook)(std::pmr::memory_resource* allocator);

// The project service. `project_new_hook` is also the test that the service exists at all.
struct Project_Result {
    std::string error; // the service's own text when ok is false
    bool ok = false;
};
extern Project_Result (*project_new_hook)();    // creates .editor.prj in the working directory
extern bool (*project_loaded_hook)();           // whether a project is loaded
extern Project_Result (*project_load_hook)();   // the nearest project at or above the directory
extern Project_Result (*project_close_hook)();  // saves, closes, leaves one empty pane
extern Project_Result (*project_delete_hook)(); // deletes the project file
extern bool (*project_save_hook)();             // writes the project file
extern std::string (*project_root_hook)();      // the loaded project's root directory

// The MCP server's status text.
extern std::string (*mcp_status_hook)();

// Native plugins: loading one by path (code 0 loaded, 1 already loaded, 2 error) and the list.
struct Plugin_Load_Result {
    std::string message;
    int code = 2;
};
extern Plugin_Load_Result (*plugin_load_hook)(std::string_view path);
extern std::string (*plugin_status_hook)();

} // namespace editor
