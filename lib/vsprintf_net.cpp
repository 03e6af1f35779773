// Text forms of network addresses and identifiers for the formatting
// engine: '%pI4', '%pi4', '%pI6', '%pi6', '%pI6c', '%pIS'/'%piS' socket
// addresses, '%pM'/'%pm' MAC addresses and '%pU' UUIDs.
//
// Each form builds its complete text in a local buffer sized for its
// longest output, then copies it like a string with the caller's precision
// and width.
#include <vorix/ctype.h>
#include <vorix/string.h>
#include "printf_internal.h"

namespace vorix {
namespace {
// Socket-address layouts as the network stack passes them.
struct sockaddr_any {
	u16 family;
};
struct sockaddr_in4 {
	u16 family;
	u16 port; // network order
	u8 addr[4];
	u8 zero[8];
};
struct sockaddr_in6 {
	u16 family;
	u16 port;     // network order
	u32 flowinfo; // network order
	u8 addr[16];
	u32 scope_id; // host order
};
static_assert(sizeof(sockaddr_in4) == 16);
static_assert(sizeof(sockaddr_in6) == 28);
static_assert(__builtin_offsetof(sockaddr_in6, addr) == 8);
static_assert(__builtin_offsetof(sockaddr_in6, scope_id) == 24);

constexpr u16 AF_INET = 2;
constexpr u16 AF_INET6 = 10;

inline u16 be16(u16 v) { return __builtin_bswap16(v); }
inline u32 be32(u32 v) { return __builtin_bswap32(v); }

char *string_nocheck(char *buf, char *end, const char *s, fmt_spec spec)
{
	int len = 0;
	unsigned int lim = (unsigned int)spec.precision;
	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		if (buf < end)
			*buf = c;
		buf++;
		++len;
	}
	return printf_widen(buf, len, end, spec);
}

// fmt: "I4", "i4" and an optional order letter.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;
	switch (fmt[2]) {
	case 'h':
	case 'l':
		index = 3;
		step = -1;
		break;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4] __aligned(2);
		int digits = (int)(put_decimal_trunc8(temp, addr[index]) - temp);
		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	u8 zerolength[8] = {};
	int longest = 1, colonpos = -1;
	bool needcolon = false;
	auto group = [addr](int i) { return (u16)((addr[2 * i] << 8) | addr[2 * i + 1]); };

	bool v4mapped = !memchr_inv(addr, 0, 10) && addr[10] == 0xff && addr[11] == 0xff;
	bool isatap = (addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
	bool use_ipv4 = v4mapped || isatap;
	int range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++)
		for (int j = i; j < range && group(j) == 0; j++)
			zerolength[i]++;
	// The longest run of two or more zero groups; the first of equals.
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon) {
			*p++ = ':';
			needcolon = false;
		}
		u16 word = group(i);
		u8 hi = word >> 8, lo = word & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, fmt_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];
	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, fmt_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];
	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

char *ip6_addr_string_sa(char *buf, char *end, const sockaddr_in6 *sa, fmt_spec spec, const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr);
	char fmt6[2] = {fmt[0], '6'};
	int off = 0;

	fmt += 2;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}
	if (have_p || have_s || have_f) {
		*p = '[';
		off = 1;
	}
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(ip6_addr + off, sa->addr);
	else
		p = ip6_string(ip6_addr + off, sa->addr, fmt6);
	if (have_p || have_s || have_f)
		*p++ = ']';
	if (have_p) {
		*p++ = ':';
		p = printf_number(p, pend, be16(sa->port), spec);
	}
	if (have_f) {
		*p++ = '/';
		p = printf_number(p, pend, be32(sa->flowinfo) & 0x0fffffff, spec);
	}
	if (have_s) {
		*p++ = '%';
		p = printf_number(p, pend, sa->scope_id, spec);
	}
	*p = '\0';
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string_sa(char *buf, char *end, const sockaddr_in4 *sa, fmt_spec spec, const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *p, *pend = ip4_addr + sizeof(ip4_addr);
	char fmt4[3] = {fmt[0], '4', 0};

	fmt += 2;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}
	p = ip4_string(ip4_addr, sa->addr, fmt4);
	if (have_p) {
		*p++ = ':';
		p = printf_number(p, pend, be16(sa->port), spec);
	}
	*p = '\0';
	return string_nocheck(buf, end, ip4_addr, spec);
}
} // namespace

char *printf_ip_addr(const char *fmt, char *buf, char *end, const void *ptr, fmt_spec spec)
{
	if (!printf_check_pointer(&buf, end, ptr, spec))
		return buf;
	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'S':
		switch (static_cast<const sockaddr_any *>(ptr)->family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, static_cast<const sockaddr_in4 *>(ptr), spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, static_cast<const sockaddr_in6 *>(ptr), spec, fmt);
		default:
			return printf_error_string(buf, end, "(einval)", spec);
		}
	}
	return printf_error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

char *printf_mac(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;
	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		break;
	}
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

char *printf_uuid(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec)
{
	static const u8 be_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	static const u8 le_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = be_index;
	bool uc = false;
	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = le_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}
} // namespace vorix
