// Option parsing for the early serial console (see asm/early_serial_opts.h).
#include <asm/early_serial_opts.h>
#include <vorix/string.h>

namespace vorix {
namespace {
// Digits in the given base (0: "0x" hexadecimal, "0" octal, else decimal).
unsigned long parse_number(const char *s, char **end, unsigned int base)
{
	if (base == 0)
		base = s[0] != '0' ? 10 : (s[1] == 'x' || s[1] == 'X') ? 16 : 8;
	if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	unsigned long v = 0;
	for (;; s++) {
		unsigned int d;
		if (*s >= '0' && *s <= '9')
			d = *s - '0';
		else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
			d = (*s | 0x20) - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	*end = const_cast<char *>(s);
	return v;
}
} // namespace

void early_serial_parse(const char *s, early_serial_opts *opts)
{
	char *end;
	opts->port = 0x3f8;
	if (*s == ',')
		s++;
	if (!strncmp(s, "0x", 2)) {
		opts->port = parse_number(s, &end, 16);
		s = end;
	} else {
		if (!strncmp(s, "ttyS", 4))
			s += 4;
		unsigned long idx = parse_number(s, &end, 10);
		if (end != s && idx == 1)
			opts->port = 0x2f8;
		s = end;
	}
	const char *comma = strchr(s, ',');
	unsigned long baud = comma ? parse_number(comma + 1, &end, 0) : 0;
	if (!baud)
		baud = 9600;
	opts->baud = baud;
	unsigned long divisor = 115200 / baud;
	// A rate above 115200 would give divisor 0, which the UART cannot use.
	opts->divisor = divisor ? divisor : 1;
}
} // namespace vorix
