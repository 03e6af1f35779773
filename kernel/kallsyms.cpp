// Kernel symbol lookup over the image's symbol table.
//
// Table (written by tools/kallsyms, layout in tools/kallsyms_encode.h): the
// symbol count, a relative base and one offset from it per symbol in
// ascending order, the token-compressed name stream with a marker every 256
// entries, the token table, and the positions in name order. An expanded
// entry is the type letter followed by the name. Lookups need no lock: the
// table is read-only. Aliases (several names at one address) resolve to
// the first; a symbol ends where the next higher address starts, or at the
// end of its text region when that comes first.
#include <vorix/kallsyms.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" {
extern const vorix::u32 kallsyms_num_syms __attribute__((weak));
extern const unsigned long kallsyms_relative_base __attribute__((weak));
extern const vorix::u32 kallsyms_offsets[] __attribute__((weak));
extern const vorix::u8 kallsyms_names[] __attribute__((weak));
extern const vorix::u32 kallsyms_markers[] __attribute__((weak));
extern const char kallsyms_token_table[] __attribute__((weak));
extern const vorix::u16 kallsyms_token_index[] __attribute__((weak));
extern const vorix::u8 kallsyms_seqs_of_names[] __attribute__((weak));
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
		image_table = { kallsyms_num_syms,	kallsyms_relative_base, kallsyms_offsets,
				kallsyms_names,		kallsyms_markers,	kallsyms_token_table,
				kallsyms_token_index,	kallsyms_seqs_of_names, (unsigned long)_text,
				(unsigned long)_etext,	(unsigned long)_sinittext, (unsigned long)_einittext };
	}
	return &image_table;
}

unsigned long sym_addr(const kallsyms_table *t, u32 i) { return t->relative_base + t->offsets[i]; }

// Length of the entry at off, and where its tokens start.
u32 entry_length(const kallsyms_table *t, u32 *off)
{
	u32 len = t->names[(*off)++];
	if (len & 0x80)
		len = (len & 0x7f) | (u32)t->names[(*off)++] << 7;
	return len;
}

// Expands the entry at off into buf (at most maxlen bytes, always
// terminated), without its type letter; returns the next entry's offset.
u32 kallsyms_expand_name(const kallsyms_table *t, u32 off, char *buf, size_t maxlen, char *type = nullptr)
{
	u32 len = entry_length(t, &off);
	bool skipped = false;
	char *end = buf + maxlen - 1;
	for (; len; len--) {
		const char *tok = t->token_table + t->token_index[t->names[off++]];
		for (; *tok; tok++) {
			if (!skipped) {
				if (type)
					*type = *tok;
				skipped = true;
			} else if (buf < end) {
				*buf++ = *tok;
			}
		}
	}
	*buf = '\0';
	return off;
}

u32 kallsyms_name_offset_of(const kallsyms_table *t, u32 pos)
{
	u32 off = t->markers[pos >> 8];
	for (u32 i = pos & 0xff; i; i--) {
		u32 len = entry_length(t, &off);
		off += len;
	}
	return off;
}

void expand_at(const kallsyms_table *t, u32 pos, char *buf)
{
	kallsyms_expand_name(t, kallsyms_name_offset_of(t, pos), buf, KSYM_NAME_LEN);
}

u32 seq_of_name(const kallsyms_table *t, u32 i)
{
	const u8 *p = t->seqs_of_names + 3 * i;
	return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
}

// The range [*first, *last] of name-index slots holding name.
bool kallsyms_names_find(const kallsyms_table *t, const char *name, u32 *first, u32 *last)
{
	char buf[KSYM_NAME_LEN];
	u32 low = 0, high = t->num_syms;
	while (low < high) {
		u32 mid = low + (high - low) / 2;
		expand_at(t, seq_of_name(t, mid), buf);
		int cmp = strcmp(name, buf);
		if (cmp > 0) {
			low = mid + 1;
		} else if (cmp < 0) {
			high = mid;
		} else {
			u32 lo = mid, hi = mid;
			while (lo > 0) {
				expand_at(t, seq_of_name(t, lo - 1), buf);
				if (strcmp(name, buf))
					break;
				lo--;
			}
			while (hi + 1 < t->num_syms) {
				expand_at(t, seq_of_name(t, hi + 1), buf);
				if (strcmp(name, buf))
					break;
				hi++;
			}
			*first = lo;
			*last = hi;
			return true;
		}
	}
	return false;
}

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
	expand_at(t, pos, namebuf);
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
	expand_at(t, pos, buf);
	return 0;
}

unsigned long symbol_address_by_name(const char *name)
{
	const kallsyms_table *t = table();
	u32 first, last;
	if (!t || !*name || !kallsyms_names_find(t, name, &first, &last))
		return 0;
	// Modules have no symbols before they exist.
	return sym_addr(t, seq_of_name(t, first));
}

int symbol_table_walk(int (*fn)(void *data, const char *name, unsigned long addr), void *data)
{
	const kallsyms_table *t = table();
	if (!t)
		return 0;
	char buf[KSYM_NAME_LEN];
	u32 off = 0;
	for (u32 i = 0; i < t->num_syms; i++) {
		off = kallsyms_expand_name(t, off, buf, sizeof(buf));
		int ret = fn(data, buf, sym_addr(t, i));
		if (ret)
			return ret;
	}
	return 0;
}

int symbol_walk_matches(int (*fn)(void *data, unsigned long addr), const char *name, void *data)
{
	const kallsyms_table *t = table();
	u32 first, last;
	if (!t || !*name || !kallsyms_names_find(t, name, &first, &last))
		return 0;
	for (u32 i = first; i <= last; i++) {
		int ret = fn(data, sym_addr(t, seq_of_name(t, i)));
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
