# The real editor in a filter run, played by the Qt-aware host: Apply writes the
# editor's correction into the document (a warmer one than the editor's start), a run
# recorded that way replays silently to the same document without the editor, and
# Cancel or closing the window leaves the document as it was.
include(${CMAKE_CURRENT_LIST_DIR}/private_home.cmake)
set(ENV{QT_QPA_PLATFORM} offscreen)
set(common --plugin ${PLUGIN} --input ${PHOTO} --depth ${DEPTH})

function(run_host name expected)
  execute_process(COMMAND ${QT_HOST} ${common} --common-files ${COMMON} --output ${OUT}/${name}.png ${ARGN}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL ${expected})
    message(FATAL_ERROR "${name}: status ${status}, expected ${expected}: ${err}")
  endif()
endfunction()
function(expect_same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${a}.png ${OUT}/${b}.png RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()
function(expect_different a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${a}.png ${OUT}/${b}.png RESULT_VARIABLE differ)
  if(differ EQUAL 0)
    message(FATAL_ERROR "${what}: ${a} and ${b} are the same")
  endif()
endfunction()

# The document as the host loaded it: a refused mode leaves it untouched.
execute_process(COMMAND ${HOST} ${common} --output ${OUT}/original.png --mode cmyk RESULT_VARIABLE refused)

run_host(applied 0 --ui-action apply)
run_host(warmer 0 --ui-action apply --ui-shortcut , --ui-repeat 10 --record ${OUT}/warmer.vmd)
# A run that ends without Apply writes no output: a file already there stays as it was.
foreach(name cancelled closed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${OUT}/original.png ${OUT}/${name}.png)
endforeach()
run_host(cancelled 3 --ui-action cancel)
run_host(closed 3 --ui-action close)
execute_process(COMMAND ${HOST} ${common} --common-files ${NO_UI} --output ${OUT}/replayed.png
  --replay ${OUT}/warmer.vmd RESULT_VARIABLE replayed)
if(NOT replayed EQUAL 0)
  message(FATAL_ERROR "the silent replay failed: ${replayed}")
endif()

expect_different(applied original "Apply corrects the document")
expect_different(warmer applied "the editor's own correction reaches the document")
expect_same(replayed warmer "the recorded run replays to the same document")
expect_same(cancelled original "Cancel leaves the document")
expect_same(closed original "closing leaves the document")
