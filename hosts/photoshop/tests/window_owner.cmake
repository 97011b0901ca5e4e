# The host's window owns the editor and the about box on the X server itself: the test host
# reads each one's WM_TRANSIENT_FOR from the server (xvfb-run), the editor's as it is first
# shown, before it maps. The editor runs over a window the host record names; for the about
# box the record names none, so the plug-in finds the host's topmost shown window of its own
# process (the CMYK document is refused, so no editor opens there).
include(${CMAKE_CURRENT_LIST_DIR}/private_home.cmake)
set(ENV{QT_QPA_PLATFORM} xcb)

function(expect_owner what err)
  if(NOT err MATCHES "host window (0x[0-9a-f]+)")
    message(FATAL_ERROR "${what}: no host window reported: ${err}")
  endif()
  set(host ${CMAKE_MATCH_1})
  if(NOT err MATCHES "${what} owner (0x[0-9a-f]+)")
    message(FATAL_ERROR "${what}: not shown: ${err}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL host)
    message(FATAL_ERROR "the ${what} is owned by ${CMAKE_MATCH_1} on the X server, not by the host window ${host}: ${err}")
  endif()
  file(GLOB_RECURSE logs "${OUT}/home/.local/share/*.log")
  set(log "")
  foreach(f ${logs})
    file(READ "${f}" text)
    string(APPEND log "${text}")
  endforeach()
  if(NOT log MATCHES "SetWindowLongPtr succeded" OR log MATCHES "SetWindowLongPtr failed")
    message(FATAL_ERROR "${what}: the log does not say the owner was set: ${log}")
  endif()
endfunction()

execute_process(COMMAND xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" ${QT_HOST}
  --plugin ${PLUGIN} --input ${PHOTO} --output ${OUT}/editor.png --common-files ${COMMON}
  --host-window --ui-action cancel
  ERROR_VARIABLE err OUTPUT_VARIABLE out)
expect_owner(editor "${err}")

file(REMOVE_RECURSE ${OUT}/home/.local/share)
execute_process(COMMAND xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" ${QT_HOST}
  --plugin ${PLUGIN} --input ${PHOTO} --output ${OUT}/out.png --common-files ${COMMON} --mode cmyk
  --host-window --unlisted-window --about --ui-about-grab ${OUT}/about.png
  ERROR_VARIABLE err OUTPUT_VARIABLE out)
expect_owner("about box" "${err}")
if(NOT EXISTS ${OUT}/about.png)
  message(FATAL_ERROR "the about box was not grabbed: ${err}")
endif()
