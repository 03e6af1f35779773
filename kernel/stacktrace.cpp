// Stack trace printing and trimming.
//
// Lines are "%*c%pS\n": a blank padded to spaces + 1 columns, then the
// symbolised address. filter_irq_stacks cuts everything older than the
// first frame in interrupt-entry text, which is what makes stacks saved from
// interrupts comparable: the interrupted context below it is noise. The
// bounds of that text are weak, so a build without such sections cuts
// nothing.
#include <vorix/bug.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/stacktrace.h>

extern "C" {
extern char __irqentry_text_start[] __attribute__((weak));
extern char __irqentry_text_end[] __attribute__((weak));
extern char __softirqentry_text_start[] __attribute__((weak));
extern char __softirqentry_text_end[] __attribute__((weak));
}

namespace vorix {
void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', reinterpret_cast<void *>(entries[i]));
}

int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return 0;
	int total = 0;
	for (unsigned int i = 0; i < nr_entries && size; i++) {
		int generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', reinterpret_cast<void *>(entries[i]));
		total += generated;
		if ((size_t)generated >= size)
			break;
		buf += generated;
		size -= generated;
	}
	return total;
}

static bool in_text(unsigned long addr, const char *start, const char *end)
{
	return addr >= reinterpret_cast<unsigned long>(start) && addr < reinterpret_cast<unsigned long>(end);
}

unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++) {
		if (in_text(entries[i], __irqentry_text_start, __irqentry_text_end) ||
		    in_text(entries[i], __softirqentry_text_start, __softirqentry_text_end))
			return i + 1;
	}
	return nr_entries;
}
} // namespace vorix
