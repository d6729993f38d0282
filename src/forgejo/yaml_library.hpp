#pragma once

#include <yaml.h>

#include "base/result.hpp"

namespace kelbo::forgejo {

// The libyaml functions the tea configuration reader uses, resolved from the library loaded
// at run time: only the commands that read that file pay for loading a YAML parser.
struct YamlLibrary {
  int (*parser_initialize)(yaml_parser_t* parser);
  void (*parser_set_input_string)(yaml_parser_t* parser, const unsigned char* input, size_t size);
  int (*parser_load)(yaml_parser_t* parser, yaml_document_t* document);
  void (*parser_delete)(yaml_parser_t* parser);
  yaml_node_t* (*document_get_root_node)(yaml_document_t* document);
  yaml_node_t* (*document_get_node)(yaml_document_t* document, int index);
  void (*document_delete)(yaml_document_t* document);
};

// Loads libyaml once per process (thread-safe); every later call returns the same table, or
// the same error when loading failed.
Result<const YamlLibrary*> loadYaml();

}  // namespace kelbo::forgejo
