# The stand-in editor answers Cancel: the run reports it, records its descriptor and
# leaves the document as it was.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(common --plugin ${PLUGIN} --input ${PHOTO} --common-files ${COMMON})
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/before.png --mode cmyk RESULT_VARIABLE refused)
set(ENV{VM_STANDIN_UI_ANSWER} cancel)
# A cancelled run writes no output: the file already there stays as it was.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${OUT}/before.png ${OUT}/cancelled.png)
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/cancelled.png --record ${OUT}/run.vmd
  RESULT_VARIABLE cancelled ERROR_VARIABLE err)
if(NOT cancelled EQUAL 3 OR NOT err MATCHES "wasCanceled\n" OR NOT err MATCHES "filter result -128")
  message(FATAL_ERROR "expected a cancelled run (${cancelled}): ${err}")
endif()
if(NOT EXISTS ${OUT}/run.vmd)
  message(FATAL_ERROR "the cancelled run recorded no descriptor")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/before.png ${OUT}/cancelled.png
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the cancelled run changed the document")
endif()
