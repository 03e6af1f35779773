# Build helpers shared by every directory.
#
#   vorix_kernel_dir([LIB] [EXCLUDE f...])  compile *.cpp, *.c and *.S of this directory into vmvorix
#                                      (LIB: into the archive, linked only where used)
#   vorix_host_dir([LIBRARY name] [EXCLUDE f...])
#                                      compile *.cpp of this directory into the host test library
#                                      (LIBRARY: into vorix_host_<name>, for tests/<name>/ only)
#   vorix_kernel_sources(f...)         add single files to vmvorix
#   vorix_host_sources(f...)           add single files to the host test library
#
# Host unit tests are found by name: every tests/**/*_test.cpp is one test
# program linked with the host library, the shim and GoogleTest.

set(VORIX_ROOT ${CMAKE_SOURCE_DIR})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=include
  OUTPUT_VARIABLE VORIX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(VORIX_WARN -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(VORIX_WERROR)
  list(APPEND VORIX_WARN -Werror)
endif()

file(RELATIVE_PATH VORIX_ROOT_FROM_BUILD ${CMAKE_BINARY_DIR} ${VORIX_ROOT})
string(REGEX REPLACE "/$" "" VORIX_ROOT_FROM_BUILD "${VORIX_ROOT_FROM_BUILD}")

# The kernel: freestanding i686, first three arguments in EAX, EDX, ECX.
set(VORIX_KERNEL_FLAGS
  -m32 -march=i686 -mtune=generic -ffreestanding -nostdinc -isystem ${VORIX_GCC_INCLUDE}
  -mregparm=3 -fno-pic -fno-pie -fno-omit-frame-pointer -mno-sse -mno-mmx -mno-80387 -msoft-float
  -mpreferred-stack-boundary=2 -fno-stack-protector -fno-common -fno-strict-aliasing
  -fno-delete-null-pointer-checks -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -fno-builtin-printf -O2 -g ${VORIX_WARN}
  # Reports name source files from the tree's root, also when a compiler
  # cache has rewritten source paths relative to the build directory. The
  # cache leaves prefix maps out of its key, so the define keys these
  # objects apart from ones built without the second map.
  -fmacro-prefix-map=${VORIX_ROOT}/= -fmacro-prefix-map=${VORIX_ROOT_FROM_BUILD}/=
  -DVORIX_FILE_NAMES_FROM_ROOT)
set(VORIX_KERNEL_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-sized-deallocation)
set(VORIX_KERNEL_INCLUDES ${VORIX_ROOT}/include ${VORIX_ROOT}/arch/x86/include ${CMAKE_BINARY_DIR}/include)

# vmvorix_objs: every object is linked. vmvorix_lib: an archive (the core
# library), from which the link takes only what something uses.
add_library(vmvorix_objs OBJECT)
add_library(vmvorix_lib STATIC)
foreach(t vmvorix_objs vmvorix_lib)
  target_include_directories(${t} PRIVATE ${VORIX_KERNEL_INCLUDES})
  target_compile_definitions(${t} PRIVATE __VORIX_KERNEL__)
  target_compile_options(${t} PRIVATE ${VORIX_KERNEL_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${VORIX_KERNEL_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)
endforeach()

# Host builds of kernel sources: -m32 like the target, sanitizers on.
set(VORIX_SAN -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_library(vorix_host STATIC)
target_include_directories(vorix_host PUBLIC ${VORIX_KERNEL_INCLUDES} ${VORIX_ROOT}/tests/shim)
target_compile_definitions(vorix_host PUBLIC __VORIX_HOST__)
target_compile_options(vorix_host PUBLIC -m32 -march=i686 -g -O1 ${VORIX_SAN} ${VORIX_WARN})
target_link_options(vorix_host PUBLIC -m32 ${VORIX_SAN})

# The same sources once more, optimised and without sanitizers, for the
# benchmark programs.
add_library(vorix_bench_lib STATIC)
target_include_directories(vorix_bench_lib PUBLIC ${VORIX_KERNEL_INCLUDES} ${VORIX_ROOT}/tests/shim)
target_compile_definitions(vorix_bench_lib PUBLIC __VORIX_HOST__)
target_compile_options(vorix_bench_lib PUBLIC -m32 -march=i686 -O2 -g ${VORIX_WARN})
target_link_options(vorix_bench_lib PUBLIC -m32)

function(_vorix_glob out)
  cmake_parse_arguments(A "" "" "EXCLUDE;PATTERNS" ${ARGN})
  set(files)
  foreach(p IN LISTS A_PATTERNS)
    file(GLOB g CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${p})
    list(APPEND files ${g})
  endforeach()
  foreach(e IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM files ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(vorix_kernel_dir)
  cmake_parse_arguments(K "LIB" "" "" ${ARGN})
  _vorix_glob(files PATTERNS *.cpp *.c *.S ${K_UNPARSED_ARGUMENTS})
  set(target vmvorix_objs)
  if(K_LIB)
    set(target vmvorix_lib)
  endif()
  if(files)
    target_sources(${target} PRIVATE ${files})
  endif()
endfunction()

function(vorix_host_dir)
  cmake_parse_arguments(H "" "LIBRARY" "" ${ARGN})
  _vorix_glob(files PATTERNS *.cpp ${H_UNPARSED_ARGUMENTS})
  if(H_LIBRARY)
    # A subsystem whose host build replaces shim stand-ins keeps its own
    # library, linked only into its own tests (tests/<LIBRARY>/...).
    if(NOT TARGET vorix_host_${H_LIBRARY})
      add_library(vorix_host_${H_LIBRARY} STATIC)
      target_link_libraries(vorix_host_${H_LIBRARY} PUBLIC vorix_host)
    endif()
    target_sources(vorix_host_${H_LIBRARY} PRIVATE ${files})
    return()
  endif()
  if(files)
    target_sources(vorix_host PRIVATE ${files})
    target_sources(vorix_bench_lib PRIVATE ${files})
  endif()
endfunction()

function(vorix_kernel_sources)
  foreach(f IN LISTS ARGN)
    target_sources(vmvorix_objs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
endfunction()

function(vorix_host_sources)
  foreach(f IN LISTS ARGN)
    target_sources(vorix_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    target_sources(vorix_bench_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
endfunction()
