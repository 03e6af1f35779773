// The in-kernel test runner (see vorix/ktest.h). Suites are sorted by name
// at link time; the runner refuses duplicate names and an empty selection,
// and always ends the machine so that a hung test cannot pass.
#include <asm/cmdline.h>
#include <asm/io.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>

extern "C" const vorix::ktest_suite __ktest_suites_start[], __ktest_suites_end[];

namespace vorix {
namespace {
constexpr u16 debug_exit_port = 0xf4;

// Suites named "crash_..." end the machine on purpose, and suites named
// "..._bench" measure speed against bounds that only hold on a quiet
// machine: both run only when asked for by name.
bool selected(const char *list, const char *name)
{
	if (!strcmp(list, "all")) {
		size_t n = strlen(name);
		bool bench = n > 6 && !strcmp(name + n - 6, "_bench");
		return strncmp(name, "crash_", 6) != 0 && !bench;
	}
	size_t n = strlen(name);
	for (const char *p = list; *p;) {
		const char *comma = strchr(p, ',');
		size_t len = comma ? (size_t)(comma - p) : strlen(p);
		if (len == n && !strncmp(p, name, n))
			return true;
		p += len + (comma ? 1 : 0);
	}
	return false;
}

[[noreturn]] void ktest_exit(int status)
{
	outl(status, debug_exit_port);
	// Without the exit device the machine just stops here.
	for (;;)
		asm volatile("cli; hlt");
}
} // namespace

void ktest_fail(ktest *t, const char *file, int line, const char *what)
{
	t->failures++;
	printk(KERN_ERR "ktest: %s.%s: %s:%d: expectation failed: %s\n", t->suite, t->name, file, line,
	       what);
}

void ktest_run_requested(const char *cmdline)
{
	char list[256];
	if (raw_cmdline_option_value(cmdline, "ktest", list, sizeof(list)) < 0)
		return;
	unsigned int passed = 0, failed = 0, suites = 0;
	const ktest_suite *prev = nullptr;
	for (const ktest_suite *s = __ktest_suites_start; s < __ktest_suites_end; prev = s, s++) {
		if (prev && !strcmp(prev->name, s->name)) {
			printk(KERN_ERR "ktest: duplicate suite %s\n", s->name);
			failed++;
			continue;
		}
		if (!selected(list, s->name))
			continue;
		suites++;
		for (unsigned int i = 0; i < s->count; i++) {
			ktest t = { s->name, s->cases[i].name, 0 };
			s->cases[i].run(&t);
			printk(KERN_INFO "ktest: %s.%s %s\n", s->name, t.name, t.failures ? "FAIL" : "ok");
			if (t.failures)
				failed++;
			else
				passed++;
		}
	}
	if (!suites) {
		printk(KERN_ERR "ktest: no suite matches \"%s\"\n", list);
		failed++;
	}
	printk(KERN_INFO "ktest: %u passed, %u failed\n", passed, failed);
	ktest_exit(failed ? 1 : 0);
}
} // namespace vorix
