# The about box over the host's window when the host record names none: on an X server
# (xvfb-run) the plug-in finds the host's topmost shown window of its own process and the UI
# library makes the about box transient for it. The plug-in refuses the CMYK document, so no
# editor opens.
include(${CMAKE_CURRENT_LIST_DIR}/private_home.cmake)
set(ENV{QT_QPA_PLATFORM} xcb)
execute_process(COMMAND xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" ${QT_HOST}
  --plugin ${PLUGIN} --input ${PHOTO} --output ${OUT}/out.png --common-files ${COMMON} --mode cmyk
  --host-window --unlisted-window --about --ui-about-grab ${OUT}/about.png
  ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT err MATCHES "host window (0x[0-9a-f]+)")
  message(FATAL_ERROR "no host window reported: ${err}")
endif()
set(host ${CMAKE_MATCH_1})
if(NOT err MATCHES "about box owner (0x[0-9a-f]+)")
  message(FATAL_ERROR "no about box shown: ${err}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL host)
  message(FATAL_ERROR "the about box is owned by ${CMAKE_MATCH_1}, not by the host window ${host}: ${err}")
endif()
if(NOT EXISTS ${OUT}/about.png)
  message(FATAL_ERROR "the about box was not grabbed: ${err}")
endif()
