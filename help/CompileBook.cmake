# cmake -DCHMCMD=... -DPROJECT_FILE=... -DOUTPUT=... -P CompileBook.cmake
#
# Compiles the help book and fails on anything chmcmd warns about: it reports a page
# or picture that a link names but that does not exist only as a warning, and would
# otherwise build a book with holes in it.
get_filename_component(book_dir "${PROJECT_FILE}" DIRECTORY)
get_filename_component(project_name "${PROJECT_FILE}" NAME)
file(REMOVE "${book_dir}/ORVKestrune.chm")
execute_process(
  COMMAND "${CHMCMD}" --verbosity 0 "${project_name}"
  WORKING_DIRECTORY "${book_dir}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
string(REGEX MATCHALL "[^\n]*(Warning|Error|exception)[^\n]*" problems "${output}")
if(NOT result EQUAL 0 OR problems OR NOT EXISTS "${book_dir}/ORVKestrune.chm")
  message(FATAL_ERROR "chmcmd could not compile the help book cleanly (exit code ${result}):\n${output}")
endif()
file(COPY_FILE "${book_dir}/ORVKestrune.chm" "${OUTPUT}")
