// Console records: where the kernel log is written.
#pragma once
#include <vorix/types.h>

#define CON_PRINTBUFFER 1
#define CON_CONSDEV 2
#define CON_ENABLED 4
#define CON_BOOT 8

namespace vorix {
struct console {
	char name[16];
	void (*write)(console *con, const char *text, unsigned int count);
	short flags;
	short index;
	console *next;
};

void register_console(console *con);
// True when a console of that name is registered.
bool console_registered(const console *con);
} // namespace vorix
