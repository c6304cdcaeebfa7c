// The run's package config: where each package's "package:" URIs live on disk.
#include <boost/json/parse.hpp>

#include "core/debug/json_read.h"
#include "core/flutter/vm_internal.h"
#include "core/uri/uri.h"
#include "platform/fs.h"

namespace flutter {

namespace {

// A package config is small; anything larger is not one.
constexpr size_t max_config_size = size_t{4} << 20;

// A root or package URI as a path: a "file:" URI is taken as it is, any other text is a reference
// relative to `base` (a directory), percent-decoded. Empty for a URI of another scheme.
std::string resolve_reference(std::string_view reference, std::string_view base) {
    std::pmr::memory_resource* memory = std::pmr::get_default_resource();
    if (reference.starts_with("file:")) return std::string(uri::from_uri(reference, memory));
    size_t colon = reference.find(':');
    if (colon != std::string_view::npos && colon < reference.find('/')) return "";
    std::string decoded(uri::_pct_decode(reference, memory));
    if (decoded.starts_with('/')) return decoded;
    return std::string(base) + "/" + decoded;
}

} // namespace

void vm_set_package_config(Vm_Client* c, std::string_view text, std::string_view config_path) {
    if (!c) return;
    c->package_dirs.clear();
    if (text.size() > max_config_size) return;
    boost::system::error_code ec;
    boost::json::value root = boost::json::parse(text, ec);
    if (ec || !root.is_object()) return;
    std::string_view config_dir = config_path.substr(0, config_path.rfind('/'));
    for (const boost::json::value& v : debug::json::array(root.get_object(), "packages")) {
        if (!v.is_object()) continue;
        const boost::json::object& p = v.get_object();
        std::string_view name = debug::json::str(p, "name");
        const boost::json::value* root_uri = p.if_contains("rootUri");
        if (name.empty() || name.find('/') != std::string_view::npos || !root_uri ||
            !root_uri->is_string())
            continue;
        std::string package_root = resolve_reference(debug::json::str(p, "rootUri"), config_dir);
        if (package_root.empty()) continue;
        std::string dir = resolve_reference(debug::json::str(p, "packageUri"), package_root);
        if (dir.empty() || dir.front() != '/') continue;
        dir = platform::fs::clean_absolute(dir);
        if (dir.back() != '/') dir.push_back('/');
        c->package_dirs.insert_or_assign(std::string(name), std::move(dir));
    }
}

} // namespace flutter
