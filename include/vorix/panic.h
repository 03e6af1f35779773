// Panic and the oops bracket (the parts the architecture's reports use).
#pragma once
#include <vorix/compiler.h>

namespace vorix {
extern int panic_on_oops;

[[noreturn]] void panic(const char *fmt, ...) __printf(1, 2) __cold;
// Brackets of an oops report: lock debugging goes off at the start; the
// end prints the end-of-trace line.
void oops_enter();
void oops_exit();
} // namespace vorix
