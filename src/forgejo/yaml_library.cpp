/*
 * Fills the table of libyaml functions from a library opened at run time, so callers reach the
 * parser through pointers. loadYaml hands loadOnce to the platform layer, and resolveAll turns the
 * opened library into the table.
 */
#include "forgejo/yaml_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kelbo::forgejo {
namespace {

constexpr const char* kYamlLibraryName = KELBO_YAML_LIBRARY_NAME;  // chosen by the build

Result<YamlLibrary> resolveAll(const platform::DynamicLibrary& library) {
  YamlLibrary yaml{};
  // A function added to YamlLibrary needs its own entry here, or its pointer stays null from the
  // zeroed table.
  KELBO_TRY(platform::DynamicLibrary::allResolved(
      {library.resolve("yaml_parser_initialize", yaml.parser_initialize),
       library.resolve("yaml_parser_set_input_string", yaml.parser_set_input_string),
       library.resolve("yaml_parser_load", yaml.parser_load),
       library.resolve("yaml_parser_delete", yaml.parser_delete),
       library.resolve("yaml_document_get_root_node", yaml.document_get_root_node),
       library.resolve("yaml_document_get_node", yaml.document_get_node),
       library.resolve("yaml_document_delete", yaml.document_delete)}));
  return yaml;
}

Result<YamlLibrary> loadOnce() {
  return platform::DynamicLibrary::loadForProcess(kYamlLibraryName, &resolveAll);
}

}  // namespace

Result<const YamlLibrary*> loadYaml() {
  return platform::loadOncePerProcess(&loadOnce, "YAML parser unavailable");
}

}  // namespace kelbo::forgejo
