// Kernel symbol lookup: address to "name+offset/size" and name to address,
// over the symbol table the build appends to the image (text symbols,
// sorted by address, addresses stored as offsets from a relative base,
// names compressed with a 256-entry token table, plus an index of the
// symbols in name order).
#pragma once
#include <vorix/types.h>

#define KSYM_NAME_LEN 512
#define KSYM_SYMBOL_LEN (KSYM_NAME_LEN + 64)

namespace vorix {
// A symbol table as the lookup sees it; the kernel's own comes from the
// linked image, host tests install their own.
struct kallsyms_table {
	u32 num_syms;
	unsigned long relative_base;
	const u32 *offsets;
	const u8 *names;		// per entry: length (1 or 2 bytes), token numbers
	const u32 *markers;		// stream offset of every 256th entry
	const char *token_table;
	const u16 *token_index;
	const u8 *seqs_of_names;	// 3-byte big-endian positions in name order
	unsigned long text_begin, text_end;
	unsigned long inittext_begin, inittext_end;
};
// Installs t (null: the image's own table) and returns the previous one.
const kallsyms_table *kallsyms_use_table(const kallsyms_table *t);

bool is_kernel_text_or_inittext(unsigned long addr);
const char *symbol_lookup_by_address(unsigned long addr, unsigned long *size, unsigned long *offset,
				     const char **modname, char *namebuf);
bool symbol_size_offset_of(unsigned long addr, unsigned long *size, unsigned long *offset);
int symbol_name_by_address(unsigned long addr, char *buf);
unsigned long symbol_address_by_name(const char *name);
int symbol_table_walk(int (*fn)(void *data, const char *name, unsigned long addr), void *data);
// Calls fn for every symbol called name, in name-index order.
int symbol_walk_matches(int (*fn)(void *data, unsigned long addr), const char *name, void *data);

// Each writes at most KSYM_SYMBOL_LEN bytes and returns the length.
int sprint_symbol(char *buf, unsigned long addr);
int sprint_symbol_build_id(char *buf, unsigned long addr);
int sprint_symbol_no_offset(char *buf, unsigned long addr);
int sprint_return_address(char *buf, unsigned long addr);
int sprint_return_address_build_id(char *buf, unsigned long addr);
} // namespace vorix
