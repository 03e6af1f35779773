# Writes include/generated/compile.h: who built this kernel, with what, when.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE cc_version)
string(REGEX REPLACE "\n.*" "" cc_version "${cc_version}")
execute_process(COMMAND ld --version OUTPUT_VARIABLE ld_version)
string(REGEX REPLACE "\n.*" "" ld_version "${ld_version}")
execute_process(COMMAND id -un OUTPUT_VARIABLE by OUTPUT_STRIP_TRAILING_WHITESPACE)
cmake_host_system_information(RESULT host QUERY HOSTNAME)
string(TIMESTAMP date "%a %b %d %H:%M:%S UTC %Y" UTC)
file(WRITE ${OUT}.tmp "#pragma once
#define VORIX_RELEASE \"${RELEASE}\"
#define VORIX_COMPILE_BY \"${by}\"
#define VORIX_COMPILE_HOST \"${host}\"
#define VORIX_COMPILER \"${cc_version}, ${ld_version}\"
#define VORIX_BUILD_NUMBER \"1\"
#define VORIX_BUILD_DATE \"${date}\"
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
