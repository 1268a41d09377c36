# Compresses one file as Debian's packages have their man pages and changelogs: gzip -9n, so that
# neither the file's name nor its time goes into the output and the same input gives the same bytes.
#   cmake -DGZIP=PROGRAM -DIN=FILE -DOUT=FILE.gz -P gzip.cmake
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${failed}")
endif()
