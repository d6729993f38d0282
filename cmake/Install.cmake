# Generated documentation (manual pages from the command tree, completion scripts from the
# binary) and the install layout.
include(GNUInstallDirs)

# Honours SOURCE_DATE_EPOCH, so packaged pages are reproducible.
string(TIMESTAMP KELBO_MANUAL_DATE "%Y-%m-%d" UTC)

set(KELBO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
# The root page always exists and stands for the whole set; the directory is rebuilt so that
# the page of a removed command does not linger.
add_custom_command(
  OUTPUT ${KELBO_MAN_DIR}/kelbo.1
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KELBO_MAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELBO_MAN_DIR}
  COMMAND kelbo_docgen ${KELBO_MAN_DIR} ${PROJECT_VERSION} ${KELBO_MANUAL_DATE}
  DEPENDS kelbo_docgen
  COMMENT "Generating manual pages"
  VERBATIM)

set(KELBO_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completions)
set(completion_outputs)
set(completion_shells bash zsh fish)
set(completion_files kelbo _kelbo kelbo.fish)
foreach(shell file IN ZIP_LISTS completion_shells completion_files)
  add_custom_command(
    OUTPUT ${KELBO_COMPLETION_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELBO_COMPLETION_DIR}
    COMMAND ${CMAKE_COMMAND} -DKELBO=$<TARGET_FILE:kelbo> -DSHELL_NAME=${shell}
            -DOUTPUT=${KELBO_COMPLETION_DIR}/${file} -P ${CMAKE_CURRENT_LIST_DIR}/WriteCompletion.cmake
    DEPENDS kelbo ${CMAKE_CURRENT_LIST_DIR}/WriteCompletion.cmake
    COMMENT "Generating the ${shell} completion script"
    VERBATIM)
  list(APPEND completion_outputs ${KELBO_COMPLETION_DIR}/${file})
endforeach()

add_custom_target(kelbo_generated_docs ALL DEPENDS ${KELBO_MAN_DIR}/kelbo.1 ${completion_outputs})

install(TARGETS kelbo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELBO_COMPLETION_DIR}/kelbo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${KELBO_COMPLETION_DIR}/_kelbo DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${KELBO_COMPLETION_DIR}/kelbo.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(DIRECTORY ${KELBO_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        FILES_MATCHING PATTERN "*.1")
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/ui.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)  # shown in README.md
install(FILES deploy/kelbo-dispatcher.service deploy/kelbo-dispatcher.env
              deploy/kelbo-dispatcher.plist deploy/kelbo-relay.service deploy/kelbo-relay.env
              deploy/kelbo-relay.plist
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES deploy/prometheus/prometheus.yml deploy/prometheus/kelbo_dispatcher_rules.yml
              deploy/prometheus/kelbo_dispatcher_rules_test.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/prometheus)
