// Warning and fatal traps, reduced to what the containers need until the
// reporting machinery lands: WARN_ON and WARN_ON_ONCE report through
// __warn_report (file, line) and evaluate to the condition; BUG_ON stops.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
void __warn_report(const char *file, int line);
[[noreturn]] void __bug_report(const char *file, int line);
} // namespace vorix

#define WARN_ON(cond)                                                   \
	({                                                              \
		bool __c = !!(cond);                                    \
		if (unlikely(__c))                                      \
			::vorix::__warn_report(__FILE__, __LINE__);     \
		unlikely(__c);                                          \
	})
#define WARN_ON_ONCE(cond)                                              \
	({                                                              \
		static bool __warned;                                   \
		bool __c = !!(cond);                                    \
		if (unlikely(__c) && !__warned) {                       \
			__warned = true;                                \
			::vorix::__warn_report(__FILE__, __LINE__);     \
		}                                                       \
		unlikely(__c);                                          \
	})
#define BUG_ON(cond)                                                    \
	do {                                                            \
		if (unlikely(cond))                                     \
			::vorix::__bug_report(__FILE__, __LINE__);      \
	} while (0)
#define BUG() ::vorix::__bug_report(__FILE__, __LINE__)
