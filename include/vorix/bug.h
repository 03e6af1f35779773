// Warnings and fatal assertions.
//
// WARN/WARN_ONCE report a broken assumption and let the caller go on with a
// safe value; BUG stops the current task at an invalid-opcode trap. Until the
// trap-based bug table exists these print their report directly through
// printk; call sites do not change when it arrives.
#pragma once
#include <vorix/compiler.h>
#include <vorix/printk.h>

namespace vorix {
__cold inline void __warn_report(const char *file, int line)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
}
} // namespace vorix

#define __WARN_CUT_HERE() ::vorix::printk(KERN_WARNING "------------[ cut here ]------------\n")

#define WARN_ON(condition) ({ \
	bool __ret_warn_on = !!(condition); \
	if (unlikely(__ret_warn_on)) { \
		__WARN_CUT_HERE(); \
		::vorix::__warn_report(__FILE__, __LINE__); \
	} \
	unlikely(__ret_warn_on); \
})

#define WARN(condition, fmt...) ({ \
	bool __ret_warn_on = !!(condition); \
	if (unlikely(__ret_warn_on)) { \
		__WARN_CUT_HERE(); \
		::vorix::printk(KERN_WARNING fmt); \
		::vorix::__warn_report(__FILE__, __LINE__); \
	} \
	unlikely(__ret_warn_on); \
})

#define WARN_ON_ONCE(condition) ({ \
	static bool __warned; \
	bool __ret_warn_once = !!(condition); \
	if (unlikely(__ret_warn_once && !__warned)) { \
		__warned = true; \
		WARN_ON(1); \
	} \
	unlikely(__ret_warn_once); \
})

#define WARN_ONCE(condition, fmt...) ({ \
	static bool __warned; \
	bool __ret_warn_once = !!(condition); \
	if (unlikely(__ret_warn_once && !__warned)) { \
		__warned = true; \
		WARN(1, fmt); \
	} \
	unlikely(__ret_warn_once); \
})

#define BUG() do { \
	::vorix::printk(KERN_EMERG "kernel BUG at %s:%u!\n", __FILE__, (unsigned)__LINE__); \
	__builtin_trap(); \
} while (0)

#define BUG_ON(condition) do { if (unlikely(condition)) BUG(); } while (0)
