// Exception tables and kernel text ranges.
//
// An entry records an instruction that may fault and where execution goes
// on; both addresses are stored relative to the fields holding them, so the
// table needs no relocation. The image's table is sorted by instruction
// address.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct extable_entry {
	s32 insn;
	s32 fixup;
	u32 data;
};
static_assert(sizeof(extable_entry) == 12, "extable_entry");

inline unsigned long extable_insn(const extable_entry *e) { return (unsigned long)&e->insn + e->insn; }
inline unsigned long extable_fixup(const extable_entry *e) { return (unsigned long)&e->fixup + e->fixup; }

const extable_entry *extable_table_search(const extable_entry *base, size_t num, unsigned long addr);
void main_extable_sort();
const extable_entry *kernel_extable_search(unsigned long addr);
const extable_entry *exception_fixup_lookup(unsigned long addr);
bool address_in_core_kernel_text(unsigned long addr);
bool address_in_any_kernel_text(unsigned long addr);
bool kernel_text_address_or_init(unsigned long addr);
bool func_addr_is_kernel_text(unsigned long addr);
} // namespace vorix
