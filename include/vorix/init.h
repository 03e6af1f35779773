// Start-up registration: setup parameters and initialisation levels.
//
// A setup parameter is a 12-byte record in the ".init.setup" table; an
// initialisation function is a pointer in the table of its level. The
// linker script gathers both; the start-up code walks them.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct setup_param_record {
	const char *name;
	int (*handler)(char *value);
	int early;
};
static_assert(sizeof(setup_param_record) == 12, "setup_param_record");

using initcall_t = int (*)();

extern "C" setup_param_record __setup_start[], __setup_end[];
extern "C" initcall_t __initcall_start[], __initcall0_start[], __initcall_end[];
extern "C" initcall_t __con_initcall_start[], __con_initcall_end[];
} // namespace vorix

#define __setup_param(str, unique_id, fn, early)                                        \
	static const char __setup_str_##unique_id[] __initdata __aligned(1) = str;      \
	static ::vorix::setup_param_record __setup_##unique_id __used                    \
		__section(".init.setup") __aligned(4) = { __setup_str_##unique_id, fn, early }

// A word of the command line handled at start-up ("name=" takes a value).
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
// The same, applied in the early pass that runs before anything else.
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

#define __define_initcall(fn, level) \
	static ::vorix::initcall_t __initcall_##fn##level __used __section(".initcall" #level ".init") = fn

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define device_initcall(fn) __define_initcall(fn, 6)
#define late_initcall(fn) __define_initcall(fn, 7)

// Registers a console before most drivers exist (run from the start-up routine).
#define console_initcall(fn) \
	static ::vorix::initcall_t __initcall_##fn##_con __used __section(".con_initcall.init") = fn
