# Run by CPack after the programs are staged (and stripped), before they are
# packed: signs each when a certificate is given (sign-file decides).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_VANTLE_SIGN_FILE}" "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not sign ${program}")
  endif()
endforeach()
