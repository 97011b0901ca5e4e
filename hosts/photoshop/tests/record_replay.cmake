# Runs vm_filter_host twice: a recorded run, then a silent replay of what it recorded;
# the two documents must be identical and differ from the photo. REPLAY_ARGS (a list)
# changes how the replay runs.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(common --plugin ${PLUGIN} --input ${PHOTO} --depth ${DEPTH} --common-files ${COMMON})
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/before.png --mode gray
  RESULT_VARIABLE refused ERROR_VARIABLE refusedErr)
if(NOT refused EQUAL 0)
  message(FATAL_ERROR "a refused document is not an error: ${refusedErr}")
endif()
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/recorded.png --record ${OUT}/run.vmd
  RESULT_VARIABLE recorded ERROR_VARIABLE recordedErr)
if(NOT recorded EQUAL 0 OR NOT recordedErr MATCHES "wasNotCanceled\n")
  message(FATAL_ERROR "recorded run failed (${recorded}): ${recordedErr}")
endif()
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/replayed.png --replay ${OUT}/run.vmd --play silent ${REPLAY_ARGS}
  RESULT_VARIABLE replayed ERROR_VARIABLE replayedErr)
if(NOT replayed EQUAL 0)
  message(FATAL_ERROR "replay failed (${replayed}): ${replayedErr}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/recorded.png ${OUT}/replayed.png
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the silent replay differs from the recorded run")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/before.png ${OUT}/recorded.png
  RESULT_VARIABLE changed)
if(changed EQUAL 0)
  message(FATAL_ERROR "the recorded run left the photo unchanged")
endif()
