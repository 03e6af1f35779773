// The system's identification strings as uname reports them. Processes
// will share one record per namespace; until namespaces exist the initial
// one is the only one.
#pragma once
#include <stddef.h>

namespace vorix {
constexpr size_t NEW_UTS_LEN = 64;

struct new_utsname {
	char sysname[NEW_UTS_LEN + 1];
	char nodename[NEW_UTS_LEN + 1];
	char release[NEW_UTS_LEN + 1];
	char version[NEW_UTS_LEN + 1];
	char machine[NEW_UTS_LEN + 1];
	char domainname[NEW_UTS_LEN + 1];
};
static_assert(sizeof(new_utsname) == 390 && offsetof(new_utsname, machine) == 260 &&
		      offsetof(new_utsname, domainname) == 325,
	      "user-visible layout");

struct uts_namespace {
	new_utsname name;
};

extern uts_namespace init_uts_ns;
inline new_utsname *init_utsname() { return &init_uts_ns.name; }
} // namespace vorix
