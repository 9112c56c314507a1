# Each subsystem folder is one static library made of the .cc files directly in it.
# Its unittest/*Test.cc files become one test program each, so a broken test file
# never stops the others from building; the other unittest/*.cc files (fixtures, fakes) are
# compiled once into a support library those programs share. benchmark/*Bench.cc become
# benchmark programs.

function(cvn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${ARG_DEPS} Threads::Threads)
endfunction()

# LABELS: ctest labels given to every test of the folder ("threaded" ones also run under TSan).
# DEPS: further libraries the folder's test programs and test helpers link to.
function(cvn_tests lib)
  cmake_parse_arguments(ARG "" "" "LABELS;DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unittest/*Test.cc)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unittest/*.cc)
  list(FILTER helpers EXCLUDE REGEX "Test\\.cc$")
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(support ${lib})
  if(helpers)
    set(support ${folder}_testsupport)
    add_library(${support} STATIC ${helpers})
    target_include_directories(${support} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/unittest)
    target_link_libraries(${support} PUBLIC ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock)
  endif()
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unittest)
    target_link_libraries(${exe} PRIVATE ${support} ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock
                          GTest::gtest_main)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS "${folder};${ARG_LABELS}" TIMEOUT 300)
  endforeach()
  if(CVN_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benchmark/*Bench.cc)
    foreach(src ${benches})
      get_filename_component(base ${src} NAME_WE)
      add_executable(${folder}_${base} ${src})
      target_link_libraries(${folder}_${base} PRIVATE ${lib} ${ARG_DEPS} benchmark::benchmark_main)
    endforeach()
  endif()
endfunction()
