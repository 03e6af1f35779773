// Loadable modules as the core library sees them: pinning a module while
// its code is in use, and asking user space to load one by name.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct module;

// False when the module is going away; null (built in) always succeeds.
bool try_module_get(module *mod);
void module_put(module *mod);
// Asks user space to load the named module; with wait, waits for the attempt.
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);
#define request_module(mod...) ::vorix::__request_module(true, mod)
} // namespace vorix
