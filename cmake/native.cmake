# The cure code on the simulated host: unit and scenario tests, simrun, benchmarks.
enable_testing()
find_package(GTest REQUIRED)

# The simulated host in two archives of the same objects: hc_sim_base is the host as it
# is (win::host), hc_sim adds the cleaner's binding that forwards to it (direct.cpp).
# Both carry the scenario machinery (sim/scenario/): loader, runner and checker.
file(GLOB HC_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp
     ${CMAKE_SOURCE_DIR}/sim/scenario/*.cpp)
list(FILTER HC_SIM_SOURCES EXCLUDE REGEX ".*/sim/direct\\.cpp$")
add_library(hc_sim_objects OBJECT ${HC_SIM_SOURCES})
target_include_directories(hc_sim_objects PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(hc_sim_objects PRIVATE -Wall -Wextra)
foreach(lib hc_sim hc_sim_base)
  add_library(${lib} STATIC $<TARGET_OBJECTS:hc_sim_objects>)
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
endforeach()
target_sources(hc_sim PRIVATE ${CMAKE_SOURCE_DIR}/sim/direct.cpp)

if(HC_FUZZ)
  add_subdirectory(tests/fuzz)
  return()
endif()

# Where i386 programs run under qemu-user (scripts/deps sets that up on machines without
# 32-bit code), Wine programs run two to three times slower: the Wine tests get three
# times their time there.
set(HC_WINE_SLOWER 1)
if(EXISTS /proc/sys/fs/binfmt_misc/qemu-i386)
  set(HC_WINE_SLOWER 3)
endif()

add_subdirectory(tests/random)

# One test program for the unit tests: every tests/unit/*_test.cpp.
file(GLOB HC_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
if(HC_UNIT_TESTS)
  add_executable(unit_tests ${HC_UNIT_TESTS})
  target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  target_link_libraries(unit_tests PRIVATE hc_random hc_core hc_sim GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
endif()

foreach(dir tests/sim tests/conformance tools/simrun tools/fleet tests/scenarios tests/scan tests/wine tests/exe bench tests/fuzz)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
