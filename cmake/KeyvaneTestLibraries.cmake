# GoogleTest (the tests) and Google Benchmark (the benchmarks): the installed ones where they
# are (Debian's packages on Linux, Homebrew's on a Mac), else the pinned releases below, fetched
# and built with the project. Linux always uses Debian's: scripts/setup.sh installs them.
# A fetched library is then what tests/ and benchmarks/ get from find_package().

include(FetchContent)

# keyvane_fetch_if_missing(<package> <git repository> <commit> <tag> [<cache options>...])
macro(keyvane_fetch_if_missing package repository commit tag)
    # Homebrew's libraries are built for the Mac's own architecture only: a build for another
    # one (x86_64 on Apple silicon) fetches its own.
    if(APPLE AND CMAKE_OSX_ARCHITECTURES AND NOT CMAKE_OSX_ARCHITECTURES STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        set(${package}_FOUND FALSE)
    else()
        find_package(${package} QUIET)
    endif()
    if(NOT ${package}_FOUND)
        if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
            message(FATAL_ERROR "${package} not found: scripts/setup.sh installs Debian's package")
        endif()
        if(CMAKE_VERSION VERSION_LESS 3.24)
            message(FATAL_ERROR "${package} not found, and fetching it needs CMake 3.24 or newer")
        endif()
        message(STATUS "Keyvane: ${package} not installed; fetching ${tag} (${commit})")
        foreach(_option ${ARGN})
            string(REPLACE "=" ";" _pair "${_option}")
            list(GET _pair 0 _name)
            list(GET _pair 1 _value)
            set(${_name} ${_value} CACHE BOOL "" FORCE)
        endforeach()
        # The commit pins the release: a tag can be moved, a commit cannot.
        FetchContent_Declare(${package}
            GIT_REPOSITORY "${repository}"
            GIT_TAG "${commit}"
            GIT_SHALLOW FALSE
            OVERRIDE_FIND_PACKAGE)
        FetchContent_MakeAvailable(${package})
    endif()
endmacro()

if(KEYVANE_TESTS)
    keyvane_fetch_if_missing(GTest https://github.com/google/googletest.git
        b514bdc898e2951020cbdca1304b75f5950d1f59 v1.15.2
        INSTALL_GTEST=OFF BUILD_GMOCK=ON)
endif()
if(KEYVANE_BENCHMARKS)
    keyvane_fetch_if_missing(benchmark https://github.com/google/benchmark.git
        c58e6d0710581e3a08d65c349664128a8d9a2461 v1.9.1
        BENCHMARK_ENABLE_TESTING=OFF BENCHMARK_ENABLE_GTEST_TESTS=OFF BENCHMARK_ENABLE_INSTALL=OFF
        BENCHMARK_INSTALL_DOCS=OFF)
endif()
