# Run by cpack after it has installed (and stripped) the files to be packaged: drops the compilers'
# .comment section from each program, as Debian's own packages have them. Every program in the
# package is an ELF file in usr/bin or usr/libexec.
file(GLOB_RECURSE programs LIST_DIRECTORIES false
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/* ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/libexec/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_QUORBIN_OBJCOPY} --remove-section=.comment ${program}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy ${program}: ${failed}")
  endif()
endforeach()
