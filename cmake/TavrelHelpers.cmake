# Adds every listed folder (globs allowed) that holds a CMakeLists.txt.
function(tavrel_add_subdirectories)
  foreach(pattern ${ARGN})
    file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(SORT dirs)
    foreach(dir ${dirs})
      if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
      endif()
    endforeach()
  endforeach()
endfunction()

# tavrel_test_code(<target>): the target is test code. Under a sanitizer it is compiled without
# optimisation: a third less compile time, while the libraries it checks keep theirs (-O1). A folder
# whose tests crunch numbers themselves (long correlations, say) sets TAVREL_OPTIMIZE_TESTS.
function(tavrel_test_code target)
  if((TAVREL_ASAN OR TAVREL_TSAN) AND NOT TAVREL_OPTIMIZE_TESTS)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tavrel_test(NAME name SOURCES ... LIBS ... [LABELS ...] [SERVERS display|jack ...]
#             [RESOURCE_LOCK ...] [TIMEOUT s] [ENVIRONMENT ...] [REPLACES_ALLOCATOR] [NOT_IN_ASAN])
# One GoogleTest program; ctest lists and runs each of its cases as a test of its own, named
# "<program>.<Suite>.<Case>", and every case carries the program's labels, locks, timeout and
# environment; LV2_PATH is the tests' LV2 catalogue unless ENVIRONMENT sets it. SERVERS gives each case an X display and/or a JACK server of its own
# (scripts/with-servers), so that such cases run side by side. A program that replaces malloc or operator new is left out of the
# AddressSanitizer build, whose runtime owns the allocator, and so is one marked NOT_IN_ASAN
# (say why at the call).
function(tavrel_test)
  cmake_parse_arguments(T "REPLACES_ALLOCATOR;NOT_IN_ASAN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SERVERS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(T_REPLACES_ALLOCATOR OR T_NOT_IN_ASAN)
    if(TAVREL_ASAN)
      return()
    endif()
    # Every other case runs in the AddressSanitizer tree; these run in the plain one, so CI
    # runs each case once (label "plain", target plain_tests).
    list(APPEND T_LABELS plain)
    set_property(GLOBAL APPEND PROPERTY TAVREL_PLAIN_TESTS ${T_NAME})
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # LLVM's linker links a test program in less than half the CPU time GNU ld takes; one thread
  # each, since the build runs many links side by side. (Only test programs: it takes an archive's
  # copy of a template over libstdc++'s own, which would tie the static plug-ins to our libraries.)
  find_program(TAVREL_LLD ld.lld)
  if(TAVREL_LLD)
    target_link_options(${T_NAME} PRIVATE -fuse-ld=lld LINKER:--threads=1)
  endif()
  if(T_SERVERS)
    # The launcher gtest_discover_tests puts before each case (and before listing them, which
    # the launcher runs without servers).
    tavrel_servers_launcher(launcher ${T_SERVERS})
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  tavrel_test_code(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Listing the cases happens when ctest starts; a loaded machine running sanitized programs may
  # take a while to print the list.
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       TEST_LIST ${T_NAME}_CASES)
  # Properties go on after discovery, from a file ctest reads next, so list values (several
  # labels, environment entries) keep their semicolons.
  set(properties "TIMEOUT ${T_TIMEOUT}")
  if(T_LABELS)
    string(APPEND properties " LABELS [==[${T_LABELS}]==]")
    if("tsan" IN_LIST T_LABELS)
      set_property(GLOBAL APPEND PROPERTY TAVREL_TSAN_TESTS ${T_NAME})
    endif()
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
  endif()
  set(environment ${T_ENVIRONMENT})
  # The tests' LV2 catalogue (tests/CMakeLists.txt) unless the test names its own LV2_PATH.
  if(TAVREL_TEST_LV2 AND NOT environment MATCHES "(^|;)LV2_PATH=")
    list(APPEND environment "LV2_PATH=${TAVREL_TEST_LV2}")
  endif()
  if(TAVREL_ASAN)
    # Leaks left on purpose are listed in the suppression file; everything else fails the case.
    list(APPEND environment
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1")
    if("x11" IN_LIST T_LABELS)
      # Mesa's GL driver and D-Bus leak at exit, and the driver is unloaded by then, so its
      # leaks cannot be told from ours: window tests keep every check but the leak check.
      list(APPEND environment "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endif()
  if(environment)
    string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${file} "if(${T_NAME}_CASES)\n  set_tests_properties(\${${T_NAME}_CASES} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The command that runs a test with the listed servers of its own (display, jack): put it before
# the command of an add_test.
function(tavrel_servers_launcher out)
  set(launcher ${PROJECT_SOURCE_DIR}/scripts/with-servers)
  foreach(server ${ARGN})
    if(NOT server MATCHES "^(display|jack)$")
      message(FATAL_ERROR "tavrel_servers_launcher: no server called ${server}")
    endif()
    list(APPEND launcher --${server})
  endforeach()
  list(APPEND launcher --)
  set(${out} ${launcher} PARENT_SCOPE)
endfunction()

# Test programs labelled "tsan" are collected into the tsan_tests target, built in the
# ThreadSanitizer tree by scripts/test, and those the AddressSanitizer tree leaves out into
# plain_tests, built in the plain tree beside the app and the benchmarks.
function(tavrel_collect_test_targets)
  foreach(kind tsan plain)
    string(TOUPPER ${kind} property)
    get_property(targets GLOBAL PROPERTY TAVREL_${property}_TESTS)
    add_custom_target(${kind}_tests)
    if(targets)
      add_dependencies(${kind}_tests ${targets})
    endif()
  endforeach()
endfunction()

# tavrel_build_path(<target> <NAME> <path>): defines NAME in the target's code as <path> (a file or
# folder in the build or source tree; generator expressions allowed) relative to the top of the
# build tree, which tests/BuildTree.h makes whole again at run time. No object then holds the
# checkout's path, so a clone in another folder reuses every cached object.
function(tavrel_build_path target name path)
  target_compile_definitions(${target} PRIVATE ${name}="$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>")
endfunction()

# tavrel_unity(<target>): compiles the target's C++ files eight at a time, each batch as one file
# that includes them, so the headers they share are parsed, and the templates they share compiled,
# once a batch. CMake's own unity build includes the files by absolute path, which would make every
# clone in another folder miss the compiler cache; these batches include them by paths relative to
# the build tree. A file with flags or definitions of its own is built alone (a batch would drop
# them), and so is one marked SKIP_UNITY_BUILD_INCLUSION (say why at the mark).
function(tavrel_unity target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(unity_dir ${CMAKE_BINARY_DIR}/unity)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
      if(path MATCHES "^${unity_dir}/")
        continue()
      endif()
      set(alone OFF)
      foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(alone ON)
        endif()
      endforeach()
      if(NOT alone)
        list(APPEND files ${path})
      endif()
    endif()
  endforeach()
  list(LENGTH files count)
  if(count LESS 2)
    return()
  endif()
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # As many batches as eight files a batch needs, the files shared out evenly among them.
  math(EXPR batches "(${count} + 7) / 8")
  math(EXPR last "${batches} - 1")
  foreach(index RANGE ${last})
    math(EXPR start "${index} * ${count} / ${batches}")
    math(EXPR length "(${index} + 1) * ${count} / ${batches} - ${start}")
    list(SUBLIST files ${start} ${length} batch)
    set(text "// Generated by tavrel_unity (cmake/TavrelHelpers.cmake).\n")
    foreach(path IN LISTS batch)
      file(RELATIVE_PATH relative ${unity_dir} ${path})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    # Written only when the text changes, so an unchanged batch is not rebuilt.
    file(CONFIGURE OUTPUT ${unity_dir}/${target}_${index}.cpp CONTENT "${text}")
    target_sources(${target} PRIVATE ${unity_dir}/${target}_${index}.cpp)
    # GCC takes a file included by another for a header, and warns when a class there derives
    # from one of the file's own (a test's fixture in an anonymous namespace); a batch includes
    # each file once, so no other file can see those classes.
    set_source_files_properties(${unity_dir}/${target}_${index}.cpp TARGET_DIRECTORY ${target} PROPERTIES
                                COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  endforeach()
endfunction()

# tavrel_unity_all(): tavrel_unity for every library and program defined in this folder and the
# folders below it.
function(tavrel_unity_all)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        tavrel_unity(${target})
      endif()
    endforeach()
  endwhile()
endfunction()
