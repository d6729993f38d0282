#include "forgejo/yaml_library.hpp"

#include <mutex>
#include <optional>

#include "platform/dynamic_library.hpp"

namespace kelbo::forgejo {
namespace {

#if defined(__APPLE__)
constexpr const char* kYamlLibraryName = "libyaml-0.2.dylib";
#else
constexpr const char* kYamlLibraryName = "libyaml-0.so.2";
#endif

template <typename Function>
Status resolve(const platform::DynamicLibrary& library, const char* name, Function& target) {
  auto address = library.symbol(name);
  if (!address) return address.error();
  target = reinterpret_cast<Function>(*address);
  return success();
}

Result<YamlLibrary> loadOnce() {
  auto library = platform::DynamicLibrary::open(kYamlLibraryName);
  if (!library) return library.error();
  YamlLibrary yaml{};
  for (Status status :
       {resolve(*library, "yaml_parser_initialize", yaml.parser_initialize),
        resolve(*library, "yaml_parser_set_input_string", yaml.parser_set_input_string),
        resolve(*library, "yaml_parser_load", yaml.parser_load),
        resolve(*library, "yaml_parser_delete", yaml.parser_delete),
        resolve(*library, "yaml_document_get_root_node", yaml.document_get_root_node),
        resolve(*library, "yaml_document_get_node", yaml.document_get_node),
        resolve(*library, "yaml_document_delete", yaml.document_delete)}) {
    if (!status) return status.error();
  }
  library->keepLoaded();
  return yaml;
}

}  // namespace

Result<const YamlLibrary*> loadYaml() {
  static std::once_flag once;
  static std::optional<Result<YamlLibrary>> outcome;
  std::call_once(once, [] { outcome.emplace(loadOnce()); });
  if (!*outcome) return Error("YAML parser unavailable: " + outcome->error().message());
  return &outcome->value();
}

}  // namespace kelbo::forgejo
