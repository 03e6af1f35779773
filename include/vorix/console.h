// Consoles: drivers that print the kernel log as text.
//
// A console driver fills in a console record and registers it; the log
// prints every stored record to every enabled console, in order, each
// console keeping its own position (seq). "console=" preferences decide
// which consoles are enabled and which is preferred; a boot console
// (CON_BOOT) hands over to the first real preferred console without a line
// repeated or lost. Printing happens under the console lock.
#pragma once
#include <vorix/types.h>

#define CON_PRINTBUFFER 1
#define CON_CONSDEV 2
#define CON_ENABLED 4
#define CON_BOOT 8
#define CON_ANYTIME 16
#define CON_BRL 32
#define CON_EXTENDED 64
#define CON_SUSPENDED 128

namespace vorix {
struct tty_driver;

struct console {
	char name[16];
	void (*write)(console *con, const char *text, unsigned int count);
	int (*read)(console *con, char *text, unsigned int count);
	tty_driver *(*device)(console *con, int *index);
	void (*unblank)();
	int (*setup)(console *con, char *options);
	int (*exit)(console *con);
	int (*match)(console *con, char *name, int index, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;
	unsigned long dropped;
	void *data;
	console *next;
};

struct console_preference {
	char name[16];
	int index;
	bool user_specified;
	char *options;
};

extern console *console_list;
// The architecture's early boot console, for early_console_printf.
extern console *early_console;
extern int console_set_on_cmdline;

void register_console(console *con);
int unregister_console(console *con);
bool console_registered(const console *con);
void console_lock();
int console_trylock();
void console_unlock();
bool is_console_locked();
void console_stop(console *con);
void console_start(console *con);
void console_verbose();
int console_default_add(const char *name, int index, char *options);
int console_preference_add(const char *name, int index, char *options, bool user_specified);
tty_driver *console_device_find(int *index);
void console_unblank_all();
// mode 0: pending records only; 1: replay the whole log.
void console_flush_on_panic(int mode);
void console_suspend_all();
void resume_console();
// The "console=" word's handler (also used by tests).
int console_setup(char *value);
} // namespace vorix
