// Exception tables and kernel text ranges.
//
// An entry records an instruction that may fault and where execution goes
// on: (faulting instruction, fix-up) pairs that the fault handlers look
// addresses up in. Both addresses are stored relative to the field that
// holds them, so a table needs no relocation; the third word (the handler
// type) is absolute. The image's table is sorted by instruction address.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct exception_table_entry {
	s32 insn;
	s32 fixup;
	s32 data;
};
static_assert(sizeof(exception_table_entry) == 12, "exception table entry");

inline unsigned long ex_insn_addr(const exception_table_entry *x)
{
	return (unsigned long)&x->insn + (unsigned long)(long)x->insn;
}
inline unsigned long ex_fixup_addr(const exception_table_entry *x)
{
	return (unsigned long)&x->fixup + (unsigned long)(long)x->fixup;
}

// Sorts by absolute instruction address, re-basing the relative fields of
// every entry that moves.
void extable_sort(exception_table_entry *start, exception_table_entry *finish);
// The entry whose instruction address equals value exactly, or null; the
// table must be sorted.
const exception_table_entry *extable_search(const exception_table_entry *base, size_t num,
					    unsigned long value);

// The kernel image's own table and text ranges.
void main_extable_sort();
const exception_table_entry *kernel_extable_search(unsigned long addr);
const exception_table_entry *exception_fixup_lookup(unsigned long addr);
bool address_in_core_kernel_text(unsigned long addr);
bool address_in_any_kernel_text(unsigned long addr);
bool kernel_text_address_or_init(unsigned long addr);
bool func_addr_is_kernel_text(unsigned long addr);
} // namespace vorix
