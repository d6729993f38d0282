# cmake -DKELBO=<binary> -DSHELL_NAME=<bash|zsh|fish> -DOUTPUT=<file> -P WriteCompletion.cmake
# Writes the completion script that the built binary prints for one shell.
execute_process(COMMAND ${KELBO} completion ${SHELL_NAME}
                OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "kelbo completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
