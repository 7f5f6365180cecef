# Shared compile settings, carried by an interface target so that no
# directory-wide flags are needed.
add_library(mirolane_flags INTERFACE)
target_include_directories(mirolane_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(mirolane_flags INTERFACE -Wall -Wextra)
if(MIROLANE_WERROR)
  target_compile_options(mirolane_flags INTERFACE -Werror)
endif()
# g++ 12 at -O2 and above reports overlapping copies inside libstdc++ for
# plain concatenations such as "x" + text (GCC bug 105329): noise that would
# fail every optimised build, so that one diagnostic is off for g++ 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(mirolane_flags INTERFACE -Wno-restrict)
endif()
target_compile_definitions(mirolane_flags INTERFACE
  MIROLANE_VERSION_TEXT="${PROJECT_VERSION}")

if(MIROLANE_ASAN AND MIROLANE_TSAN)
  message(FATAL_ERROR "MIROLANE_ASAN and MIROLANE_TSAN cannot be combined")
endif()
if(MIROLANE_ASAN)
  target_compile_options(mirolane_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(mirolane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(MIROLANE_TSAN)
  target_compile_options(mirolane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(mirolane_flags INTERFACE -fsanitize=thread)
endif()
if(MIROLANE_FUZZ)
  target_compile_options(mirolane_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(mirolane_flags INTERFACE -fsanitize=address,undefined)
endif()

# mirolane_folder_library(<folder> <deps...>): one static library per top
# folder, built from every .cpp in it and its sub-folders (main.cpp excepted), linking only the
# folders below it.
function(mirolane_folder_library folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target mirolane_${folder})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC mirolane_flags ${ARGN})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE mirolane_flags ${ARGN})
  endif()
endfunction()

# mirolane_folder_tests(<folder>): one gtest binary per folder.
function(mirolane_folder_tests folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE mirolane_${folder} GTest::gtest GTest::gtest_main ${ARGN})
  target_compile_definitions(${target} PRIVATE
    MIROLANE_BINARY="$<TARGET_FILE:mirolane>"
    MIROLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${target} mirolane)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
