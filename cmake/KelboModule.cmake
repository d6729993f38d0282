# kelbo_module(<folder> [VARIANT <name>] [DEPS <targets>...]) builds src/<folder>/*.cpp into the
# static library kelbo_<folder>. Sources are picked up by glob so each subsystem owns its folder
# alone. Files under <folder>/variants/ are left out, except those of variants/<name>/: each
# variant implements the same declarations another way (Linux calls, portable POSIX calls).
function(kelbo_module folder)
  cmake_parse_arguments(ARG "" "VARIANT" "DEPS" ${ARGN})
  set(target kelbo_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/${folder}/variants/")
  if(ARG_VARIANT)
    file(GLOB_RECURSE variant_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/variants/${ARG_VARIANT}/*.cpp)
    if(NOT variant_sources)
      message(FATAL_ERROR "${folder} has no variant '${ARG_VARIANT}'")
    endif()
    list(APPEND sources ${variant_sources})
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} kelbo_sanitizers PRIVATE kelbo_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} kelbo_sanitizers)
  endif()
endfunction()
