#include "forgejo/yaml_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kelbo::forgejo {
namespace {

constexpr const char* kYamlLibraryName = KELBO_YAML_LIBRARY_NAME;  // chosen by the build

Result<YamlLibrary> loadOnce() {
  auto library = platform::DynamicLibrary::open(kYamlLibraryName);
  if (!library) return library.error();
  YamlLibrary yaml{};
  KELBO_TRY(platform::DynamicLibrary::allResolved(
      {library->resolve("yaml_parser_initialize", yaml.parser_initialize),
       library->resolve("yaml_parser_set_input_string", yaml.parser_set_input_string),
       library->resolve("yaml_parser_load", yaml.parser_load),
       library->resolve("yaml_parser_delete", yaml.parser_delete),
       library->resolve("yaml_document_get_root_node", yaml.document_get_root_node),
       library->resolve("yaml_document_get_node", yaml.document_get_node),
       library->resolve("yaml_document_delete", yaml.document_delete)}));
  library->keepLoaded();
  return yaml;
}

}  // namespace

Result<const YamlLibrary*> loadYaml() {
  return platform::loadOncePerProcess(&loadOnce, "YAML parser unavailable");
}

}  // namespace kelbo::forgejo
