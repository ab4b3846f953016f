# The product and the Windows-side test programs, cross-compiled with MinGW-w64.
# Nothing newer than Windows 2000 may link by accident.
add_compile_definitions(_WIN32_WINNT=0x0500 WINVER=0x0500 UNICODE _UNICODE)
# Same source, same bytes: no link timestamp, no build paths in the image.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
set(HC_WIN_LINK_FLAGS -static -static-libgcc -static-libstdc++ -municode
    -Wl,--no-insert-timestamp)

add_executable(HaesolClear WIN32 src/app/main.cpp src/platform/win32.cpp res/HaesolClear.rc)
target_link_libraries(HaesolClear PRIVATE hc_core shlwapi shell32 advapi32 user32 kernel32)
# The slot tables live on the stack (the first cure's six take about 309 KB):
# reserve 8 MB, a wide margin.
target_link_options(HaesolClear PRIVATE ${HC_WIN_LINK_FLAGS} -mwindows -Wl,--stack,8388608 -s)
set_target_properties(HaesolClear PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/wine/CMakeLists.txt)
  add_subdirectory(tests/wine)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/conformance/CMakeLists.txt)
  add_subdirectory(tests/conformance)
endif()
