// Exception-table search of the kernel image and the kernel text ranges.
//
// The image's table never changes after start-up; module and BPF tables
// join the lookup when those exist. Start-up text counts as kernel text
// until start-up memory is released (system_state 2).
#include <vorix/bsearch.h>
#include <vorix/extable.h>
#include <vorix/printk.h>

extern "C" {
extern const vorix::extable_entry __start___ex_table[] __attribute__((weak));
extern const vorix::extable_entry __stop___ex_table[] __attribute__((weak));
extern char _stext[] __attribute__((weak));
extern char _text[] __attribute__((weak));
extern char _etext[] __attribute__((weak));
extern char _sinittext[] __attribute__((weak));
extern char _einittext[] __attribute__((weak));
}

namespace vorix {
extern int system_state;

// Set when the build left the image's table unsorted.
bool main_extable_sort_needed;

namespace {
int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long addr = *static_cast<const unsigned long *>(key);
	unsigned long insn = extable_insn(static_cast<const extable_entry *>(elt));
	if (addr > insn)
		return 1;
	if (addr < insn)
		return -1;
	return 0;
}

bool in_range(unsigned long addr, const char *start, const char *end)
{
	return start && addr >= (unsigned long)start && addr < (unsigned long)end;
}
} // namespace

const extable_entry *extable_table_search(const extable_entry *base, size_t num, unsigned long addr)
{
	return static_cast<const extable_entry *>(bsearch(&addr, base, num, sizeof(*base), cmp_ex_search));
}

void main_extable_sort()
{
	if (!main_extable_sort_needed || !__start___ex_table)
		return;
	printk(KERN_NOTICE "Sorting __ex_table...\n");
	// Insertion sort keeping the relative fields correct; the table is
	// short and sorted once.
	extable_entry *t = const_cast<extable_entry *>(__start___ex_table);
	size_t n = __stop___ex_table - __start___ex_table;
	for (size_t i = 1; i < n; i++) {
		for (size_t j = i; j > 0 && extable_insn(&t[j - 1]) > extable_insn(&t[j]); j--) {
			extable_entry a = t[j - 1], b = t[j];
			long delta = (long)sizeof(extable_entry);
			t[j - 1] = { (s32)(b.insn + delta), (s32)(b.fixup + delta), b.data };
			t[j] = { (s32)(a.insn - delta), (s32)(a.fixup - delta), a.data };
		}
	}
	main_extable_sort_needed = false;
}

const extable_entry *kernel_extable_search(unsigned long addr)
{
	if (!__start___ex_table)
		return nullptr;
	return extable_table_search(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}

const extable_entry *exception_fixup_lookup(unsigned long addr)
{
	return kernel_extable_search(addr);
}

bool address_in_core_kernel_text(unsigned long addr)
{
	if (in_range(addr, _text, _etext))
		return true;
	return system_state < 2 && in_range(addr, _sinittext, _einittext);
}

bool address_in_any_kernel_text(unsigned long addr)
{
	return address_in_core_kernel_text(addr);
}

bool kernel_text_address_or_init(unsigned long addr)
{
	return address_in_any_kernel_text(addr) || in_range(addr, _sinittext, _einittext);
}

bool func_addr_is_kernel_text(unsigned long addr)
{
	return address_in_core_kernel_text(addr);
}
} // namespace vorix
