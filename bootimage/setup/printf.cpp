// Formatted output for the set-up: a small vsnprintf (%c %s %d %u %x %X with
// "-", "0" and a width), printf and puts over setup_putchar(), and initregs().
// Kept free of hardware so that the host tests use it as it is; only
// setup_putchar() (tty.cpp, or the host shim) touches a device.
#include "setup.h"

namespace vorix {

namespace {

struct sink {
	char *buf;
	size_t size;
	size_t len;

	void put(char c)
	{
		if (len + 1 < size)
			buf[len] = c;
		len++;
	}
};

void put_field(sink *s, const char *str, int n, int width, bool left, char pad)
{
	if (!left)
		for (int i = n; i < width; i++)
			s->put(pad);
	for (int i = 0; i < n; i++)
		s->put(str[i]);
	if (left)
		for (int i = n; i < width; i++)
			s->put(' ');
}

} // namespace

int setup_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	sink s{ buf, size, 0 };

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			s.put(*fmt);
			continue;
		}
		bool left = false;
		char pad = ' ';
		int width = 0;
		fmt++;
		for (;; fmt++) {
			if (*fmt == '-')
				left = true;
			else if (*fmt == '0')
				pad = '0';
			else
				break;
		}
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');

		char num[12];
		int n = 0;
		switch (*fmt) {
		case 'c': {
			char c = (char)va_arg(ap, int);
			put_field(&s, &c, 1, width, left, ' ');
			continue;
		}
		case 's': {
			const char *str = va_arg(ap, const char *);
			if (!str)
				str = "(null)";
			int len = 0;
			while (str[len])
				len++;
			put_field(&s, str, len, width, left, ' ');
			continue;
		}
		case 'd':
		case 'u':
		case 'x':
		case 'X': {
			u32 v = va_arg(ap, u32);
			bool neg = *fmt == 'd' && (s32)v < 0;
			u32 base = (*fmt == 'x' || *fmt == 'X') ? 16 : 10;
			const char *digits = *fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
			if (neg)
				v = -v;
			do {
				num[sizeof(num) - 1 - n++] = digits[v % base];
				v /= base;
			} while (v);
			if (neg) {
				if (pad == '0') {
					s.put('-');
					width = width ? width - 1 : 0;
				} else {
					num[sizeof(num) - 1 - n++] = '-';
				}
			}
			put_field(&s, num + sizeof(num) - n, n, width, left, left ? ' ' : pad);
			continue;
		}
		case '%':
			s.put('%');
			continue;
		case '\0':
			fmt--;
			continue;
		default:
			s.put('%');
			s.put(*fmt);
			continue;
		}
	}
	if (size)
		buf[s.len < size ? s.len : size - 1] = '\0';
	return (int)s.len;
}

int setup_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = setup_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

int setup_printf(const char *fmt, ...)
{
	char buf[160];
	va_list ap;
	va_start(ap, fmt);
	int n = setup_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	setup_puts(buf);
	return n;
}

void initregs(biosregs *r)
{
	*r = biosregs{};
	r->eflags = X86_EFLAGS_CF;
	r->ds = ds();
	r->es = ds();
	asm volatile("movw %%fs, %0" : "=rm"(r->fs));
	asm volatile("movw %%gs, %0" : "=rm"(r->gs));
}

} // namespace vorix
