// Kernel symbol lookup over the image's symbol table.
//
// Table (written by tools/kallsyms): the symbol count, one offset from
// _text per symbol in ascending order, one offset into the name block per
// symbol, and the NUL-separated plain names. Lookups need no lock: the
// table is read-only. Aliases (several names at one address) resolve to
// the first; a symbol ends where the next higher address starts, or at the
// end of its text region when that comes first.
#include <vorix/kallsyms.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" {
extern const vorix::u32 kallsyms_num_syms __attribute__((weak));
extern const vorix::u32 kallsyms_offsets[] __attribute__((weak));
extern const vorix::u32 kallsyms_name_offsets[] __attribute__((weak));
extern const char kallsyms_names[] __attribute__((weak));
extern char _text[] __attribute__((weak));
extern char _etext[] __attribute__((weak));
extern char _sinittext[] __attribute__((weak));
extern char _einittext[] __attribute__((weak));
}

namespace vorix {
namespace {
kallsyms_table image_table;
const kallsyms_table *installed;

const kallsyms_table *table()
{
	if (installed)
		return installed;
	if (!&kallsyms_num_syms)
		return nullptr;
	if (!image_table.offsets) {
		image_table = { kallsyms_num_syms, kallsyms_offsets, kallsyms_name_offsets, kallsyms_names,
				(unsigned long)_text, (unsigned long)_text, (unsigned long)_etext,
				(unsigned long)_sinittext, (unsigned long)_einittext };
	}
	return &image_table;
}

unsigned long sym_addr(const kallsyms_table *t, u32 i) { return t->base + t->offsets[i]; }

bool in_text(const kallsyms_table *t, unsigned long addr)
{
	return addr >= t->text_begin && addr < t->text_end;
}

bool in_inittext(const kallsyms_table *t, unsigned long addr)
{
	return addr >= t->inittext_begin && addr < t->inittext_end;
}

// Position of the symbol holding addr (the first of its aliases), its size
// and the offset into it.
bool lookup_position(const kallsyms_table *t, unsigned long addr, u32 *pos, unsigned long *size,
		     unsigned long *offset)
{
	if (!t || !t->num_syms || (!in_text(t, addr) && !in_inittext(t, addr)))
		return false;
	if (addr < sym_addr(t, 0))
		return false;
	u32 low = 0, high = t->num_syms;
	while (high - low > 1) {
		u32 mid = low + (high - low) / 2;
		if (sym_addr(t, mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	while (low && sym_addr(t, low - 1) == sym_addr(t, low))
		--low;
	unsigned long start = sym_addr(t, low), end = 0;
	for (u32 i = low + 1; i < t->num_syms; i++) {
		if (sym_addr(t, i) > start) {
			end = sym_addr(t, i);
			break;
		}
	}
	// A symbol never extends past the end of its own region (the next
	// symbol may be far away in init text).
	unsigned long region_end = in_inittext(t, addr) ? t->inittext_end : t->text_end;
	if (!end || end > region_end)
		end = region_end;
	*pos = low;
	if (size)
		*size = end - start;
	if (offset)
		*offset = addr - start;
	return true;
}

int sprint_symbol_format(char *buf, unsigned long address, long adjust, bool with_offset)
{
	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	const char *modname;
	if (!symbol_lookup_by_address(address + adjust, &size, &offset, &modname, name))
		return snprintf(buf, KSYM_SYMBOL_LEN, "0x%lx", address);
	int len = snprintf(buf, KSYM_SYMBOL_LEN, "%s", name);
	if (with_offset)
		len += snprintf(buf + len, KSYM_SYMBOL_LEN - len, "+%#lx/%#lx", offset - adjust, size);
	if (modname)
		len += snprintf(buf + len, KSYM_SYMBOL_LEN - len, " [%s]", modname);
	return len;
}
} // namespace

const kallsyms_table *kallsyms_use_table(const kallsyms_table *t)
{
	const kallsyms_table *old = installed;
	installed = t;
	return old;
}

bool is_kernel_text_or_inittext(unsigned long addr)
{
	const kallsyms_table *t = table();
	return t && (in_text(t, addr) || in_inittext(t, addr));
}

const char *symbol_lookup_by_address(unsigned long addr, unsigned long *size, unsigned long *offset,
				     const char **modname, char *namebuf)
{
	namebuf[0] = '\0';
	if (modname)
		*modname = nullptr;
	const kallsyms_table *t = table();
	u32 pos;
	// Modules, programs and trampolines have no symbols before they exist.
	if (!lookup_position(t, addr, &pos, size, offset))
		return nullptr;
	strscpy(namebuf, t->names + t->name_offsets[pos], KSYM_NAME_LEN);
	return namebuf;
}

bool symbol_size_offset_of(unsigned long addr, unsigned long *size, unsigned long *offset)
{
	u32 pos;
	return lookup_position(table(), addr, &pos, size, offset);
}

int symbol_name_by_address(unsigned long addr, char *buf)
{
	const kallsyms_table *t = table();
	u32 pos;
	buf[0] = '\0';
	if (!lookup_position(t, addr, &pos, nullptr, nullptr))
		return -34; // -ERANGE
	strscpy(buf, t->names + t->name_offsets[pos], KSYM_NAME_LEN);
	return 0;
}

// The table carries no name-ordered index: names are compared in address
// order and the first match (the lowest address) wins.
unsigned long symbol_address_by_name(const char *name)
{
	const kallsyms_table *t = table();
	if (!t || !*name)
		return 0;
	for (u32 i = 0; i < t->num_syms; i++)
		if (!strcmp(t->names + t->name_offsets[i], name))
			return sym_addr(t, i);
	return 0;
}

int symbol_table_walk(int (*fn)(void *data, const char *name, unsigned long addr), void *data)
{
	const kallsyms_table *t = table();
	if (!t)
		return 0;
	for (u32 i = 0; i < t->num_syms; i++) {
		int ret = fn(data, t->names + t->name_offsets[i], sym_addr(t, i));
		if (ret)
			return ret;
	}
	return 0;
}

int sprint_symbol(char *buf, unsigned long addr) { return sprint_symbol_format(buf, addr, 0, true); }
int sprint_symbol_build_id(char *buf, unsigned long addr) { return sprint_symbol_format(buf, addr, 0, true); }
int sprint_symbol_no_offset(char *buf, unsigned long addr) { return sprint_symbol_format(buf, addr, 0, false); }
int sprint_return_address(char *buf, unsigned long addr) { return sprint_symbol_format(buf, addr, -1, true); }
int sprint_return_address_build_id(char *buf, unsigned long addr)
{
	return sprint_symbol_format(buf, addr, -1, true);
}
} // namespace vorix
