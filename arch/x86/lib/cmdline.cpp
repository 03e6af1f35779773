// Raw command-line search and CPUID signature decoding: small services for
// start-up code that runs before the parameter parser and the processor
// identification exist. Both searches read at most 2048 bytes and count
// every byte up to 0x20 as white space.
#include <asm/cmdline.h>
#include <vorix/types.h>

namespace vorix {
namespace {
constexpr int cmdline_limit = 2048;
inline bool myisspace(u8 c) { return c <= ' '; }
} // namespace

int raw_cmdline_has_word(const char *cmdline, const char *option)
{
	if (!cmdline)
		return -1;
	enum { st_wordstart, st_wordcmp, st_wordskip } state = st_wordstart;
	const char *opptr = nullptr;
	int pos = 0, wstart = 0;

	for (pos = 0; pos < cmdline_limit; pos++) {
		u8 c = cmdline[pos];
		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			if (myisspace(c))
				break;
			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			[[fallthrough]];
		case st_wordcmp:
			if (!*opptr) {
				if (!c || myisspace(c))
					return wstart + 1;
				state = st_wordskip;
			} else if (!c) {
				return 0;
			} else if (c != (u8)*opptr++) {
				state = st_wordskip;
			}
			break;
		case st_wordskip:
			if (!c)
				return 0;
			if (myisspace(c))
				state = st_wordstart;
			break;
		}
	}
	return 0;
}

int raw_cmdline_option_value(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	if (!cmdline)
		return -1;
	enum { st_wordstart, st_wordcmp, st_wordskip, st_bufcpy } state = st_wordstart;
	const char *opptr = nullptr;
	char *bufptr = buffer;
	int len = -1;

	for (int pos = 0; pos < cmdline_limit; pos++) {
		u8 c = cmdline[pos];
		if (!c)
			break;
		switch (state) {
		case st_wordstart:
			if (myisspace(c))
				break;
			state = st_wordcmp;
			opptr = option;
			[[fallthrough]];
		case st_wordcmp:
			if (c == '=' && !*opptr) {
				len = 0;
				bufptr = buffer;
				state = st_bufcpy;
				break;
			} else if (c == (u8)*opptr) {
				opptr++;
				break;
			}
			state = st_wordskip;
			[[fallthrough]];
		case st_wordskip:
			if (myisspace(c))
				state = st_wordstart;
			break;
		case st_bufcpy:
			if (myisspace(c)) {
				state = st_wordstart;
			} else {
				if (++len < bufsize)
					*bufptr++ = c;
			}
			break;
		}
	}
	if (bufsize)
		*bufptr = '\0';
	return len;
}

unsigned int x86_family(unsigned int sig)
{
	unsigned int x86 = (sig >> 8) & 0xf;
	if (x86 == 0xf)
		x86 += (sig >> 20) & 0xff;
	return x86;
}

unsigned int x86_model(unsigned int sig)
{
	unsigned int model = (sig >> 4) & 0xf;
	if (((sig >> 8) & 0xf) >= 0x6)
		model += ((sig >> 16) & 0xf) << 4;
	return model;
}

unsigned int x86_stepping(unsigned int sig) { return sig & 0xf; }

int decimal_digit_count(int value)
{
	s64 v = value;
	int digits = 1;
	if (v < 0) {
		digits++;
		v = -v;
	}
	for (s64 p = 10; v >= p; p *= 10)
		digits++;
	return digits;
}
} // namespace vorix
