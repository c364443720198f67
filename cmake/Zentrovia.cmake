include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)

# zv_library(NAME DIR [LIBS ...]): one static library per subsystem folder,
# built from every source file in it, so that adding a class needs no edit here.
function(zv_library name)
  cmake_parse_arguments(ZV "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h)
  foreach(ex ${ZV_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ZV_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ZV_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# zv_tests(LABEL [LIBS ...]): one test program per test_*.cpp in the calling
# folder, labelled by subsystem. Each test gets its own HOME (see tests/support).
function(zv_tests label)
  cmake_parse_arguments(ZV "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target ${label}_${base})
    add_executable(${target} ${src})
    if(TARGET zv_tsan_sync)
      # First, so that its stand-ins for Qt's and FFmpeg's calls come first.
      target_link_libraries(${target} PRIVATE zv_tsan_sync)
    endif()
    target_link_libraries(${target} PRIVATE zv_testsupport ${ZV_LIBS})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 600)
    if(ZV_SANITIZE)
      zv_sanitizer_environment(env)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
