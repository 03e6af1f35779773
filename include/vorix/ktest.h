// In-kernel tests. A suite is a table of cases placed in a linker section;
// booting with "ktest=all" (or "ktest=suite,suite") runs them in name
// order, prints one line per case and the closing "ktest: N passed, N
// failed" line, and leaves QEMU through isa-debug-exit with the result.
// Suites named "crash_..." test how the kernel dies and suites named
// "..._bench" measure speed; "all" leaves both out.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct ktest {
	const char *suite;
	const char *name;
	int failures;
};

struct ktest_case {
	const char *name;
	void (*run)(ktest *t);
};

struct ktest_suite {
	const char *name;
	const ktest_case *cases;
	unsigned int count;
};

void ktest_fail(ktest *t, const char *file, int line, const char *what);
// Runs the suites that the command line asks for; returns when none are.
void ktest_run_requested(const char *cmdline);
} // namespace vorix

#define KTEST_EXPECT(t, cond)                                                     \
	do {                                                                      \
		if (!(cond))                                                      \
			::vorix::ktest_fail((t), __FILE__, __LINE__, #cond);      \
	} while (0)

#define KTEST_SUITE(sname, ...)                                                       \
	static const ::vorix::ktest_case ktest_cases_##sname[] = { __VA_ARGS__ };    \
	static const ::vorix::ktest_suite ktest_suite_##sname __used                 \
		__section(".ktest.suite." #sname) __aligned(4) = {                     \
			#sname, ktest_cases_##sname, ARRAY_SIZE(ktest_cases_##sname) }
