# Run by cpack on the staged files before the .deb is made: compresses the manual pages,
# adds the changelog and the copyright file, and leaves out the licence text that the
# copyright file already carries.
set(prefix "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc_dir "${prefix}/${CPACK_KELBO_DOC_DIR}")
if(NOT IS_DIRECTORY "${doc_dir}")
  message(FATAL_ERROR "no staged documentation directory at ${doc_dir}")
endif()

function(gzip_file file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()

file(GLOB man_pages "${prefix}/${CPACK_KELBO_MAN_DIR}/man1/*.1")
foreach(page IN LISTS man_pages)
  gzip_file("${page}")
endforeach()

file(COPY "${CPACK_KELBO_PACKAGING_DIR}/copyright" DESTINATION "${doc_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_KELBO_PACKAGING_DIR}/changelog" DESTINATION "${doc_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_file("${doc_dir}/changelog")
file(REMOVE "${doc_dir}/LICENSE")
