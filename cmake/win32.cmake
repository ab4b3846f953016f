# The product and the Windows-side test programs, cross-compiled with MinGW-w64 i686.

# Nothing newer than Windows 2000 may link by accident.
set(HC_WIN_DEFINITIONS _WIN32_WINNT=0x0500 WINVER=0x0500 UNICODE _UNICODE)
# Same source, same bytes wherever the tree lies: no build paths in the image; unused
# functions are left out of it.
set(HC_WIN_COMPILE_OPTIONS
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
    -ffunction-sections)

add_compile_definitions(${HC_WIN_DEFINITIONS})
add_compile_options(${HC_WIN_COMPILE_OPTIONS})

# The rules of every Windows program the build makes that is not a test (the product,
# the Wine harness's helpers, the benchmark programs): no exceptions, no RTTI, no unwind
# tables, no C++ runtime library and no C runtime start-up, static, and imports from the
# six system libraries only. Windows calls the program's own HcEntry, which ends with
# ExitProcess: there is no argv (ask GetCommandLineW), no atexit, and no static
# constructor would ever run (tests/exe/check_exe.py lean refuses an image that has one).
# Data keeps to one section per file: with a section per object the zeroed records
# would move out of .bss into the image.
set(HC_LEAN_COMPILE_OPTIONS
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    # Size first: their time goes to the calls they make, not to their own code.
    $<$<COMPILE_LANGUAGE:C,CXX>:-Oz -fno-asynchronous-unwind-tables -fomit-frame-pointer>
    # A function called from one place stays a function of its own: taken into its caller
    # it makes that caller's frame and register spills larger, and the image with them.
    $<$<COMPILE_LANGUAGE:C,CXX>:-fno-inline-functions-called-once>
    # Each function saves its registers on entry, not on each path that needs them: one
    # prologue is smaller than the copies a shrink-wrapped function spreads on its paths.
    $<$<COMPILE_LANGUAGE:C,CXX>:-fno-shrink-wrap>
    # Windows gives a 32-bit program's threads 4-byte stack alignment, no more.
    $<$<COMPILE_LANGUAGE:C,CXX>:-mpreferred-stack-boundary=2>
    # A loop stays a loop: one turned into strlen or memset would be one more import.
    $<$<COMPILE_LANGUAGE:C,CXX>:-fno-tree-loop-distribute-patterns>)
# Static runtime helpers (libgcc: stack probes, 64-bit division) and the system import
# libraries, nothing else. No link timestamp, no symbols, relocations kept (ASLR).
set(HC_LEAN_LINK_OPTIONS
    -nostdlib -static -Wl,--no-insert-timestamp -Wl,--gc-sections -s -Wl,-e,_HcEntry)
set(HC_LEAN_LIBRARIES shlwapi shell32 advapi32 user32 kernel32 msvcrt gcc)
# Optimised as one program at link time, by the same code options: a fifth less code.
# ld crashes on a call the link-time code makes to a library that no object named
# before: the allocator is called as any other function, and the stack probe is named
# up front.
set(HC_WHOLE_PROGRAM_COMPILE_OPTIONS -fno-builtin-malloc -fno-builtin-realloc -fno-builtin-free)
set(HC_WHOLE_PROGRAM_LINK_OPTIONS -Oz -fno-asynchronous-unwind-tables -fomit-frame-pointer
    -mpreferred-stack-boundary=2 -fno-tree-loop-distribute-patterns -Wl,-u,___chkstk_ms)

# Builds `target` by those rules; `subsystem` is windows or console.
function(hc_lean_rules target subsystem)
  target_compile_options(${target} PRIVATE ${HC_LEAN_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${HC_LEAN_LINK_OPTIONS} -Wl,--subsystem,${subsystem})
  target_link_libraries(${target} PRIVATE ${HC_LEAN_LIBRARIES})
endfunction()

# Compiles `target` for the optimisation at link time and, a program, links it so; every
# program that links hc_core is one.
function(hc_whole_program target)
  set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION TRUE)
  target_compile_options(${target} PRIVATE ${HC_WHOLE_PROGRAM_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${HC_WHOLE_PROGRAM_LINK_OPTIONS})
endfunction()

# Makes `target` one of those programs: built by the rules, and listed in
# lean_programs.txt for the check that holds them to the rules (exe.lean).
function(hc_lean_program target subsystem)
  hc_lean_rules(${target} ${subsystem})
  set_property(GLOBAL APPEND PROPERTY HC_LEAN_PROGRAMS "$<TARGET_FILE:${target}>")
endfunction()

# hc_core was declared before this file was read, so the directory settings missed it.
# Only the lean programs link it here.
target_compile_definitions(hc_core PRIVATE ${HC_WIN_DEFINITIONS})
target_compile_options(hc_core PRIVATE ${HC_WIN_COMPILE_OPTIONS} ${HC_LEAN_COMPILE_OPTIONS})
hc_whole_program(hc_core)

# Gives `target` the cleaner's binding: the host's queries and changes as Windows carries
# them out, defined as platform.h's own operations (HC_HOST_DIRECT), with no forwarding.
function(hc_cleaner_binding target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/win32/win32.cpp
                 ${CMAKE_SOURCE_DIR}/src/platform/win32/win32_changes.cpp)
  target_compile_definitions(${target} PRIVATE HC_HOST_DIRECT)
endfunction()

add_executable(HaesolClear WIN32 src/app/main.cpp res/HaesolClear.rc)
hc_cleaner_binding(HaesolClear)
target_link_libraries(HaesolClear PRIVATE hc_core)
hc_lean_program(HaesolClear windows)
hc_whole_program(HaesolClear)
# Windows' usual 1 MiB of stack. The deepest the code goes is a family key's tree, 600
# bytes a level and at most 512 levels (some 300 KB); any other path stays under 45 KB.
set(HC_STACK_RESERVE 1048576)
target_link_options(HaesolClear PRIVATE -Wl,--stack,${HC_STACK_RESERVE})
set_target_properties(HaesolClear PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The manifest is embedded by the resource script; relink when it changes.
set_source_files_properties(res/HaesolClear.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/HaesolClear.manifest;${CMAKE_SOURCE_DIR}/res/version.h")

# HaesolScan.exe, the detect-only companion: the same cure code over the recording
# binding, which links the host's queries and none of its changes; a console program
# built by the same rules, with the cleaner's stack.
set(HC_SCANNER_BINDING ${CMAKE_SOURCE_DIR}/src/platform/win32/win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/win32/win32_scanner.cpp
    ${HC_RECORDER_SOURCES} ${CMAKE_SOURCE_DIR}/src/platform/recorder/recorded.cpp)
file(GLOB HC_SCAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/scan/*.cpp)
add_executable(HaesolScan ${HC_SCAN_SOURCES} ${HC_SCANNER_BINDING} res/HaesolScan.rc)
target_link_libraries(HaesolScan PRIVATE hc_core)
target_compile_options(HaesolScan PRIVATE -Wall -Wextra)
hc_lean_program(HaesolScan console)
hc_whole_program(HaesolScan)
target_link_options(HaesolScan PRIVATE -Wl,--stack,${HC_STACK_RESERVE})
set_target_properties(HaesolScan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set_source_files_properties(res/HaesolScan.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/HaesolScan.manifest;${CMAKE_SOURCE_DIR}/res/version.h")
# The reports name the version the resource names: one header for both.
target_include_directories(HaesolScan PRIVATE ${CMAKE_SOURCE_DIR})

foreach(dir tests/wine tests/conformance tests/exe bench)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()

get_property(HC_LEAN_PROGRAMS GLOBAL PROPERTY HC_LEAN_PROGRAMS)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lean_programs.txt
     CONTENT "$<JOIN:${HC_LEAN_PROGRAMS},\n>\n")
