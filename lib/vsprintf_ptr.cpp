// '%p' and its letter suffixes: the object forms of the formatting engine.
//
// printf_pointer dispatches on the first letter after 'p'. A bare '%p'
// never shows a kernel address: it prints a SipHash of it under a key that
// is filled once the random generator is seeded ("(ptrval)" until then).
// No extension dereferences a null, near-null or error-value pointer; each
// prints a marker instead.
//
// Forms whose objects belong to subsystems not built yet print a fallback:
// symbols ('S', 's', 'B') the raw address as "0x%lx" (what the symbol
// service prints for an address no symbol contains); directory entries,
// files, block devices, clocks and firmware nodes ('d', 'D', 'g', 'C', 'fw')
// the hashed pointer. '%pK' at restriction level 1 prints 0 until task
// credentials can be checked. The flag-name tables of '%pG' are empty until
// the allocators provide theirs, so flags print as "0x" hexadecimal.
#include <vorix/sprintf.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/ioport.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/rtc.h>
#include <vorix/siphash.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>
#include "printf_internal.h"

namespace vorix {
int kptr_restrict;

namespace {
bool no_hash_pointers;
bool debug_boot_weak_hash;
siphash_key ptr_key;
bool ptr_key_ready;

constexpr fmt_spec make_spec(int width, unsigned int flags, unsigned int base, int precision = -1)
{
	fmt_spec s{};
	s.type = FORMAT_TYPE_PTR;
	s.field_width = width;
	s.flags = flags;
	s.base = base;
	s.precision = precision;
	return s;
}
constexpr fmt_spec default_str_spec = make_spec(-1, 0, 10);
constexpr fmt_spec default_dec_spec = make_spec(-1, 0, 10);
constexpr fmt_spec default_dec02_spec = make_spec(2, ZEROPAD, 10);
constexpr fmt_spec default_dec04_spec = make_spec(4, ZEROPAD, 10);
constexpr fmt_spec default_flag_spec = make_spec(-1, SPECIAL | SMALL, 16);

__always_inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

char *string_nocheck(char *buf, char *end, const char *s, fmt_spec spec)
{
	int len = 0;
	unsigned int lim = (unsigned int)spec.precision;
	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		++len;
	}
	return printf_widen(buf, len, end, spec);
}

// A pointer value as lower-case hexadecimal, 8 zero-padded digits unless
// the caller gave a width.
char *pointer_string(char *buf, char *end, const void *ptr, fmt_spec spec)
{
	spec.base = 16;
	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= ZEROPAD;
	}
	return printf_number(buf, end, (unsigned long)ptr, spec);
}

char *ptr_default(char *buf, char *end, const void *ptr, fmt_spec spec)
{
	if (no_hash_pointers || !ptr || IS_ERR_VALUE(ptr))
		return pointer_string(buf, end, ptr, spec);
	unsigned long hashval;
	if (unlikely(debug_boot_weak_hash)) {
		hashval = (u32)((unsigned long)ptr * 0x61C88647u);
	} else if (pointer_hash_value(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return printf_error_string(buf, end, "(ptrval)", spec);
	}
	return pointer_string(buf, end, reinterpret_cast<const void *>(hashval), spec);
}

char *restricted_pointer(char *buf, char *end, const void *ptr, fmt_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return ptr_default(buf, end, ptr, spec);
	default:
		// Level 1 shows the address only to a task that holds CAP_SYSLOG
		// with unchanged ids; nothing can vouch for that yet, so every
		// level above 0 prints 0.
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

char *err_ptr(char *buf, char *end, void *ptr, fmt_spec spec)
{
	if (!IS_ERR(ptr))
		return ptr_default(buf, end, ptr, spec);
	int err = (int)PTR_ERR(ptr);
	if (const char *sym = errno_name(err))
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= SIGN;
	spec.base = 10;
	return printf_number(buf, end, (s64)err, spec);
}

char *symbol_string(char *buf, char *end, void *ptr, fmt_spec spec)
{
	// The symbol service prints "0x%lx" for an address no symbol holds;
	// without a symbol table every address is such an address.
	char sym[2 + 2 * sizeof(long) + 1];
	snprintf(sym, sizeof(sym), "0x%lx", (unsigned long)ptr);
	return string_nocheck(buf, end, sym, spec);
}

char *hex_string(char *buf, char *end, const u8 *addr, fmt_spec spec, const char *fmt)
{
	if (spec.field_width == 0)
		return buf;
	if (!printf_check_pointer(&buf, end, addr, spec))
		return buf;
	char separator;
	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	int len = spec.field_width > 0 ? spec.field_width : 1;
	if (len > 64)
		len = 64;
	for (int i = 0; i < len; ++i) {
		buf = put_char(buf, end, hex_asc_hi(addr[i]));
		buf = put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

char *escaped_string(char *buf, char *end, const u8 *addr, fmt_spec spec, const char *fmt)
{
	if (spec.field_width == 0)
		return buf;
	if (!printf_check_pointer(&buf, end, addr, spec))
		return buf;
	unsigned int flags = 0;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'a': flags |= STR_ESC_ANY; break;
		case 'c': flags |= STR_ESC_SPECIAL; break;
		case 'h': flags |= STR_ESC_HEX; break;
		case 'n': flags |= STR_ESC_NUL; break;
		case 'o': flags |= STR_ESC_OCTAL; break;
		case 'p': flags |= STR_ESC_NP; break;
		case 's': flags |= STR_ESC_SPACE; break;
		default: break;
		}
	}
	if (!flags)
		flags = STR_ESC_ANY_NP;
	int len = spec.field_width < 0 ? 1 : spec.field_width;
	buf += string_escape_mem(reinterpret_cast<const char *>(addr), len, buf,
				 buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

bool test_bit(const unsigned long *map, unsigned int bit)
{
	return (map[bit / 32] >> (bit % 32)) & 1;
}

unsigned int next_bit(const unsigned long *map, unsigned int size, unsigned int from, bool set)
{
	while (from < size && test_bit(map, from) != set)
		from++;
	return from < size ? from : size;
}

char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, fmt_spec spec, int nr_bits)
{
	const int CHUNKSZ = 32;
	int chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;
	spec.flags = SMALL | ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	bool first = true;
	for (int i = ((nr_bits + CHUNKSZ - 1) / CHUNKSZ - 1) * CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = chunksz == 32 ? 0xffffffffu : (1u << chunksz) - 1;
		u32 val = bitmap[i / 32] & chunkmask;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		spec.field_width = (chunksz + 3) / 4;
		buf = printf_number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, int nr_bits)
{
	unsigned int n = (unsigned int)nr_bits;
	bool first = true;
	for (unsigned int rbot = next_bit(bitmap, n, 0, true); rbot < n;) {
		unsigned int rtop = next_bit(bitmap, n, rbot + 1, false);
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = printf_number(buf, end, rbot, default_dec_spec);
		if (rtop - 1 != rbot) {
			buf = put_char(buf, end, '-');
			buf = printf_number(buf, end, rtop - 1, default_dec_spec);
		}
		rbot = next_bit(bitmap, n, rtop, true);
	}
	return buf;
}

char *bitmap(char *buf, char *end, const unsigned long *map, fmt_spec spec, const char *fmt)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	if (!printf_check_pointer(&buf, end, map, spec))
		return buf;
	if (fmt[1] == 'l')
		return bitmap_list_string(buf, end, map, nr_bits);
	return bitmap_string(buf, end, map, spec, nr_bits);
}

struct flag_name {
	unsigned long mask;
	const char *name;
};

// The allocators own the names of their flags; until they provide them
// every table is empty and the flags print in hexadecimal.
const flag_name gfpflag_names[] = {{0, nullptr}};
const flag_name vmaflag_names[] = {{0, nullptr}};
const flag_name pageflag_names[] = {{0, nullptr}};
const flag_name pagetype_names[] = {{0, nullptr}};

char *printf_flag_names(char *buf, char *end, unsigned long flags, const flag_name *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = string_nocheck(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = printf_number(buf, end, flags, default_flag_spec);
	return buf;
}

struct page_flag_field {
	int width;
	int shift;
	unsigned long mask;
	const fmt_spec *spec;
	const char *name;
};

// Only the zone has bits in the page-flag word of this configuration.
const page_flag_field pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{0, 0, 0, &default_dec_spec, "node"},
	{2, 30, 3, &default_dec_spec, "zone"},
	{0, 0, 0, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_flag_spec, "kasantag"},
};
constexpr unsigned long PAGEFLAGS_MASK = (1ul << 23) - 1;

char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;
	buf = printf_number(buf, end, flags, default_flag_spec);
	buf = put_char(buf, end, '(');
	if (main_flags) {
		buf = printf_flag_names(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const page_flag_field &f : pff) {
		if (!f.width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');
		buf = string_nocheck(buf, end, f.name, default_str_spec);
		buf = put_char(buf, end, '=');
		buf = printf_number(buf, end, (flags >> f.shift) & f.mask, *f.spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

char *format_page_type(char *buf, char *end, unsigned int page_type)
{
	buf = printf_number(buf, end, page_type, default_flag_spec);
	buf = put_char(buf, end, '(');
	if ((int)page_type < -128)
		buf = printf_flag_names(buf, end, ~page_type, pagetype_names);
	return put_char(buf, end, ')');
}

char *flags_string(char *buf, char *end, void *flags_ptr, fmt_spec spec, const char *fmt)
{
	if (!printf_check_pointer(&buf, end, flags_ptr, spec))
		return buf;
	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *static_cast<unsigned long *>(flags_ptr));
	case 't':
		return format_page_type(buf, end, *static_cast<unsigned int *>(flags_ptr));
	case 'v':
		return printf_flag_names(buf, end, *static_cast<unsigned long *>(flags_ptr), vmaflag_names);
	case 'g':
		return printf_flag_names(buf, end, *static_cast<gfp_t *>(flags_ptr), gfpflag_names);
	default:
		return printf_error_string(buf, end, "(%pG?)", spec);
	}
}

char *resource_string(char *buf, char *end, const resource *res, fmt_spec spec, const char *fmt)
{
	constexpr fmt_spec io_spec = make_spec(6, SPECIAL | SMALL | ZEROPAD, 16);
	constexpr fmt_spec mem_spec = make_spec(10, SPECIAL | SMALL | ZEROPAD, 16);
	constexpr fmt_spec bus_spec = make_spec(2, SMALL | ZEROPAD, 16);
	constexpr fmt_spec dec_spec = make_spec(-1, LEFT, 10);
	constexpr fmt_spec flag_spec = make_spec(-1, SPECIAL | SMALL, 16);
	char sym[sizeof("[mem 0x12345678-0x12345678 64bit pref window disabled]") + 16];
	char *p = sym, *pend = sym + sizeof(sym) - 1;
	bool decode = fmt[0] == 'R';
	const fmt_spec *specp;

	if (!printf_check_pointer(&buf, end, res, spec))
		return buf;

	*p++ = '[';
	const char *type;
	if (res->flags & IORESOURCE_IO) {
		type = "io  ";
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		type = "mem ";
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		type = "irq ";
		specp = &dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		type = "dma ";
		specp = &dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		type = "bus ";
		specp = &bus_spec;
	} else {
		type = "??? ";
		specp = &mem_spec;
		decode = false;
	}
	p = string_nocheck(p, pend, type, default_str_spec);
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		p = string_nocheck(p, pend, "size ", default_str_spec);
		p = printf_number(p, pend, res->end - res->start + 1, *specp);
	} else {
		p = printf_number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			*p++ = '-';
			p = printf_number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", default_str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", default_str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", default_str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", default_str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", default_str_spec);
		p = printf_number(p, pend, res->flags, flag_spec);
	}
	*p++ = ']';
	*p = '\0';
	return string_nocheck(buf, end, sym, spec);
}

char *address_val(char *buf, char *end, const void *addr, fmt_spec spec)
{
	if (!printf_check_pointer(&buf, end, addr, spec))
		return buf;
	return printf_hex_fixed(buf, end, *static_cast<const u32 *>(addr), sizeof(u32));
}

char *netdev_bits(char *buf, char *end, const void *addr, fmt_spec spec, const char *fmt)
{
	if (!printf_check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return printf_error_string(buf, end, "(%pN?)", spec);
	return printf_hex_fixed(buf, end, *static_cast<const u64 *>(addr), sizeof(u64));
}

// Seconds since 1970-01-01 to a civil date and time (proleptic
// Gregorian calendar, UTC).
void time64_to_rtc(s64 t, rtc_time *tm)
{
	s32 rem;
	s64 days = div_s64_rem(t, 86400, &rem);
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	tm->tm_hour = rem / 3600;
	tm->tm_min = rem / 60 % 60;
	tm->tm_sec = rem % 60;
	// Eras of 400 years (146097 days) starting on 0000-03-01.
	s64 z = days + 719468;
	s64 era = div_s64_rem(z >= 0 ? z : z - 146096, 146097, &rem);
	s32 doe = (s32)(z - era * 146097);
	s32 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	s32 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	s32 mp = (5 * doy + 2) / 153;
	s32 mon = mp < 10 ? mp + 3 : mp - 9;
	tm->tm_mday = doy - (153 * mp + 2) / 5 + 1;
	tm->tm_mon = mon - 1;
	tm->tm_year = (int)(yoe + era * 400 + (mon <= 2) - 1900);
}

char *time_str(char *buf, char *end, const rtc_time *tm, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true;
	int count = 2;
	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	for (bool found = true; found;) {
		switch (fmt[count++]) {
		case 'r': raw = true; break;
		case 's': iso8601_separator = false; break;
		default: found = false; break;
		}
	}
	if (have_d) {
		buf = printf_number(buf, end, (s64)tm->tm_year + (raw ? 0 : 1900), default_dec04_spec);
		buf = put_char(buf, end, '-');
		buf = printf_number(buf, end, (s64)tm->tm_mon + (raw ? 0 : 1), default_dec02_spec);
		buf = put_char(buf, end, '-');
		buf = printf_number(buf, end, (s64)tm->tm_mday, default_dec02_spec);
	}
	if (have_d && have_t)
		buf = put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t) {
		buf = printf_number(buf, end, (s64)tm->tm_hour, default_dec02_spec);
		buf = put_char(buf, end, ':');
		buf = printf_number(buf, end, (s64)tm->tm_min, default_dec02_spec);
		buf = put_char(buf, end, ':');
		buf = printf_number(buf, end, (s64)tm->tm_sec, default_dec02_spec);
	}
	return buf;
}

char *time_and_date(char *buf, char *end, void *ptr, fmt_spec spec, const char *fmt)
{
	if (!printf_check_pointer(&buf, end, ptr, spec))
		return buf;
	switch (fmt[1]) {
	case 'R':
		return time_str(buf, end, static_cast<const rtc_time *>(ptr), fmt);
	case 'T': {
		rtc_time tm;
		time64_to_rtc(*static_cast<const s64 *>(ptr), &tm);
		return time_str(buf, end, &tm, fmt);
	}
	default:
		return printf_error_string(buf, end, "(%pt?)", spec);
	}
}

char *va_format_string(char *buf, char *end, va_format *va_fmt, fmt_spec spec)
{
	if (!printf_check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_list va;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, buf < end ? end - buf : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

char *fourcc_string(char *buf, char *end, const u32 *fourcc, fmt_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	if (fmt[1] != 'c' || fmt[2] != 'c')
		return printf_error_string(buf, end, "(%p4?)", spec);
	if (!printf_check_pointer(&buf, end, fourcc, spec))
		return buf;
	u32 orig = *fourcc;
	u32 val = orig & ~(1u << 31);
	for (int i = 0; i < 4; i++) {
		unsigned char c = val >> (i * 8);
		*p++ = isascii(c) && isprint(c) ? c : '.';
	}
	*p++ = ' ';
	p = stpcpy(p, orig & (1u << 31) ? "big-endian" : "little-endian");
	*p++ = ' ';
	*p++ = '(';
	p = printf_hex_fixed(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string_nocheck(buf, end, output, spec);
}
} // namespace

bool printf_ptr_deferred(const char *fmt)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	default:
		return !isalnum(*fmt);
	}
}

char *printf_pointer(const char *fmt, char *buf, char *end, void *ptr, fmt_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec);
	case 'R':
	case 'r':
		return resource_string(buf, end, static_cast<resource *>(ptr), spec, fmt);
	case 'h':
		return hex_string(buf, end, static_cast<u8 *>(ptr), spec, fmt);
	case 'b':
		return bitmap(buf, end, static_cast<unsigned long *>(ptr), spec, fmt);
	case 'M':
	case 'm':
		if (!printf_check_pointer(&buf, end, ptr, spec))
			return buf;
		return printf_mac(fmt, buf, end, static_cast<u8 *>(ptr), spec);
	case 'I':
	case 'i':
		return printf_ip_addr(fmt, buf, end, ptr, spec);
	case 'E':
		return escaped_string(buf, end, static_cast<u8 *>(ptr), spec, fmt);
	case 'U':
		if (!printf_check_pointer(&buf, end, ptr, spec))
			return buf;
		return printf_uuid(fmt, buf, end, static_cast<u8 *>(ptr), spec);
	case 'V':
		return va_format_string(buf, end, static_cast<va_format *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, static_cast<u32 *>(ptr), spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return printf_error_string(buf, end, fmt[1] == 'F' ? "(%pOF?)" : "(%pO?)", spec);
	case 'f':
		if (fmt[1] != 'w')
			return printf_error_string(buf, end, "(%pf?)", spec);
		if (!printf_check_pointer(&buf, end, ptr, spec))
			return buf;
		return ptr_default(buf, end, ptr, spec);
	case 'd':
	case 'D':
	case 'g':
	case 'C':
		if (!printf_check_pointer(&buf, end, ptr, spec))
			return buf;
		return ptr_default(buf, end, ptr, spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return printf_string(buf, end, static_cast<const char *>(ptr), spec);
		return printf_error_string(buf, end, "(einval)", spec);
	case 'A':
		WARN_ONCE(1, "Please remove %%pA from the calling code\n");
		return printf_error_string(buf, end, "(%pA?)", spec);
	default:
		return ptr_default(buf, end, ptr, spec);
	}
}

int pointer_hash_value(const void *ptr, unsigned long *hashval_out)
{
	if (!__atomic_load_n(&ptr_key_ready, __ATOMIC_ACQUIRE))
		return -EBUSY;
	*hashval_out = (u32)siphash_1u32((u32)(unsigned long)ptr, &ptr_key);
	return 0;
}

void printf_ptr_key_fill(const void *random16)
{
	if (__atomic_load_n(&ptr_key_ready, __ATOMIC_ACQUIRE))
		return;
	memcpy(&ptr_key, random16, sizeof(ptr_key));
	// The key is complete before any reader can see the flag.
	__atomic_store_n(&ptr_key_ready, true, __ATOMIC_RELEASE);
}

int no_hash_pointers_enable(char *str)
{
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;
	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}

int debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = true;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
} // namespace vorix
