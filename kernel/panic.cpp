// Panic and the oops bracket, in their first form: panic prints its
// reason and stops this processor for good (no other CPU runs yet, and
// nothing restarts the machine); the oops bracket turns lock debugging off
// and closes the report with the end-of-trace line.
#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
int panic_on_oops;

void oops_enter() { debug_locks_off(); }

void oops_exit() { printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL); }

void panic(const char *fmt, ...)
{
	static char buf[1024];
	asm volatile("cli" ::: "memory");
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	size_t len = strnlen(buf, sizeof(buf));
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s ]---\n", buf);
	for (;;)
		asm volatile("cli; hlt");
}
} // namespace vorix
