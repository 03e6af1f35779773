// Option parsing for the early serial console (see asm/early_serial_opts.h).
#include <asm/early_serial_opts.h>
#include <vorix/kstrtox.h>
#include <vorix/string.h>

namespace vorix {
void early_serial_parse(const char *s, early_serial_opts *opts)
{
	char *end;
	opts->port = 0x3f8;
	if (*s == ',')
		s++;
	if (!strncmp(s, "0x", 2)) {
		opts->port = simple_strtoul(s, &end, 16);
		s = end;
	} else {
		if (!strncmp(s, "ttyS", 4))
			s += 4;
		unsigned long idx = simple_strtoul(s, &end, 10);
		if (end != s && idx == 1)
			opts->port = 0x2f8;
		s = end;
	}
	const char *comma = strchr(s, ',');
	unsigned long baud = comma ? simple_strtoul(comma + 1, &end, 0) : 0;
	if (!baud)
		baud = 9600;
	opts->baud = baud;
	unsigned long divisor = 115200 / baud;
	// A rate above 115200 would give divisor 0, which the UART cannot use.
	opts->divisor = divisor ? divisor : 1;
}
} // namespace vorix
