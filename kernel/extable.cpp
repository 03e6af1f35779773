// Exception-table search of the kernel image and the kernel text ranges.
//
// The image's table never changes after start-up; module and BPF tables
// join the lookup when those exist. Start-up text counts as kernel text
// until start-up memory is released (system_state 2).
#include <vorix/extable.h>
#include <vorix/printk.h>

extern "C" {
extern const vorix::exception_table_entry __start___ex_table[] __attribute__((weak));
extern const vorix::exception_table_entry __stop___ex_table[] __attribute__((weak));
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
bool in_range(unsigned long addr, const char *start, const char *end)
{
	return start && addr >= (unsigned long)start && addr < (unsigned long)end;
}
} // namespace

void main_extable_sort()
{
	if (!main_extable_sort_needed || !__start___ex_table)
		return;
	printk(KERN_NOTICE "Sorting __ex_table...\n");
	extable_sort(const_cast<exception_table_entry *>(__start___ex_table),
		     const_cast<exception_table_entry *>(__stop___ex_table));
	main_extable_sort_needed = false;
}

const exception_table_entry *kernel_extable_search(unsigned long addr)
{
	if (!__start___ex_table)
		return nullptr;
	return extable_search(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}

const exception_table_entry *exception_fixup_lookup(unsigned long addr)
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
