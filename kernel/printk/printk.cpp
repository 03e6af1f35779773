// The kernel log, first form: messages are formatted into one text buffer
// and written to every registered console; a console registered with
// CON_PRINTBUFFER first receives everything logged before it. Single
// processor, interrupts off: no locking yet.
#include <vorix/console.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr unsigned int log_buf_len = 1 << 16;
char log_buf[log_buf_len];
unsigned int log_end;		// bytes stored; the buffer does not wrap yet
console *console_list;
bool line_open;			// the last message did not end its line

void log_store(const char *text, unsigned int len)
{
	unsigned int room = log_buf_len - log_end;
	if (len > room)
		len = room;
	memcpy(log_buf + log_end, text, len);
	log_end += len;
}

void console_emit(const char *text, unsigned int len)
{
	for (console *con = console_list; con; con = con->next)
		if (con->flags & CON_ENABLED)
			con->write(con, text, len);
}
} // namespace

int vprintk(const char *fmt, va_list args)
{
	char text[1024];
	unsigned int len = vscnprintf(text, sizeof(text), fmt, args);
	const char *p = text;
	bool cont = false;
	if (p[0] == KERN_SOH_ASCII && p[1]) {
		cont = p[1] == 'c';
		p += 2;
		len -= 2;
	}
	char line[1100];
	unsigned int n = 0;
	if (!cont && line_open)
		line[n++] = '\n';
	if (!cont || !line_open)
		n += scnprintf(line + n, sizeof(line) - n, "[%5lu.%06lu] ", 0ul, 0ul);
	memcpy(line + n, p, len);
	n += len;
	line_open = !len || p[len - 1] != '\n';
	log_store(line, n);
	console_emit(line, n);
	return (int)len;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

bool console_registered(const console *con)
{
	for (console *c = console_list; c; c = c->next)
		if (c == con)
			return true;
	return false;
}

void register_console(console *con)
{
	if (console_registered(con))
		return;
	con->flags |= CON_ENABLED;
	con->next = console_list;
	console_list = con;
	if (con->flags & CON_PRINTBUFFER)
		con->write(con, log_buf, log_end);
}
} // namespace vorix
