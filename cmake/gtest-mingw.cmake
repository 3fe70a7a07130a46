# GoogleTest for the test targets, as GTest::gtest and GTest::gtest_main in
# every build. Debian ships GoogleTest built for Linux only, so a Windows
# cross build compiles it from Debian's sources (package googletest) with the
# project's own compiler and flags.
if(TARGET GTest::gtest)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(PALISOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${PALISOR_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${PALISOR_GTEST_SOURCE_DIR}: apt-get install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# SYSTEM: its headers raise no warnings in the project's -Wall -Wextra builds.
add_subdirectory(${PALISOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
