# The product and the Windows-side test programs, cross-compiled with MinGW-w64 i686.

# Nothing newer than Windows 2000 may link by accident.
set(HC_WIN_DEFINITIONS _WIN32_WINNT=0x0500 WINVER=0x0500 UNICODE _UNICODE)
# Same source, same bytes wherever the tree lies: no build paths in the image; unused
# functions and data are left out of it.
set(HC_WIN_COMPILE_OPTIONS
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
    -ffunction-sections -fdata-sections)
# Static runtime: the image needs no DLL that Windows 2000 lacks. No link timestamp.
set(HC_WIN_LINK_OPTIONS
    -static -static-libgcc -static-libstdc++
    -Wl,--no-insert-timestamp -Wl,--gc-sections -s)

add_compile_definitions(${HC_WIN_DEFINITIONS})
add_compile_options(${HC_WIN_COMPILE_OPTIONS})
# hc_core was declared before this file was read, so the directory settings missed it.
target_compile_definitions(hc_core PRIVATE ${HC_WIN_DEFINITIONS})
target_compile_options(hc_core PRIVATE ${HC_WIN_COMPILE_OPTIONS})

# The cleaner's binding: the host's queries and changes as Windows carries them out.
set(HC_CLEANER_BINDING ${CMAKE_SOURCE_DIR}/src/platform/win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/win32_changes.cpp ${CMAKE_SOURCE_DIR}/src/platform/direct.cpp)

add_executable(HaesolClear WIN32 src/app/main.cpp ${HC_CLEANER_BINDING} res/HaesolClear.rc)
target_link_libraries(HaesolClear PRIVATE hc_core shlwapi shell32 advapi32 user32 kernel32)
# wWinMain, GUI subsystem. The slot tables live on the stack (the first cure's six take
# about 309 KB): reserve 8 MB, a wide margin.
target_compile_options(HaesolClear PRIVATE -municode)
target_link_options(HaesolClear PRIVATE ${HC_WIN_LINK_OPTIONS} -municode -mwindows
                    -Wl,--stack,8388608)
set_target_properties(HaesolClear PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The manifest is embedded by the resource script; relink when it changes.
set_source_files_properties(res/HaesolClear.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/HaesolClear.manifest)

# HaesolScan.exe, the detect-only companion: the same cure code over the recording
# binding, which links the host's queries and none of its changes; a console program.
set(HC_SCANNER_BINDING ${CMAKE_SOURCE_DIR}/src/platform/win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/recorder.cpp ${CMAKE_SOURCE_DIR}/src/platform/recorded.cpp)
file(GLOB HC_SCAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/scan/*.cpp)
add_executable(HaesolScan ${HC_SCAN_SOURCES} ${HC_SCANNER_BINDING} res/HaesolScan.rc)
target_link_libraries(HaesolScan PRIVATE hc_core shlwapi shell32 advapi32 user32 kernel32)
target_compile_options(HaesolScan PRIVATE -municode -Wall -Wextra)
target_link_options(HaesolScan PRIVATE ${HC_WIN_LINK_OPTIONS} -municode -mconsole
                    -Wl,--stack,8388608)
set_target_properties(HaesolScan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set_source_files_properties(res/HaesolScan.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/HaesolScan.manifest)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/wine/CMakeLists.txt)
  add_subdirectory(tests/wine)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/conformance/CMakeLists.txt)
  add_subdirectory(tests/conformance)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
