// The kernel message front end and the consoles.
//
// _printk formats a message, takes level and continuation from its markers,
// stamps it with time and caller and stores it in the record ring; then,
// unless the caller asked for deferred output, whoever gets the console
// lock prints every pending record to every usable console. Each console
// keeps its own position in the log. Until more than one processor runs,
// the console lock is a simple flag and the hand-over between printing
// CPUs has nobody to hand over to; the list of consoles changes only at
// start-up, on one processor with interrupts off.
//
// Locking: storing is lock-free (record ring); interrupts are masked only
// for the store and around each console write.
#undef pr_fmt
#define pr_fmt(fmt) "printk: " fmt
#include "printk_ringbuffer.h"
#include <vorix/irqflags.h>
#include <vorix/parser.h>
#include <vorix/console.h>
#include <vorix/delay.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irq_work.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/jiffies.h>
#include <vorix/time64.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "printk."

namespace vorix {
int console_printk[4] = { 7, 4, 1, 7 };
console *console_list;
int console_set_on_cmdline;
console *early_console;
bool suppress_printk;
bool suppress_panic_printk;
int printk_delay_msec;

namespace {
constexpr unsigned int PRINTK_MESSAGE_MAX = 2048;	// console output buffer
constexpr unsigned int PRINTKRB_RECORD_MAX = 1024;	// one record's text
constexpr unsigned int PRINTK_PREFIX_MAX = 48;
constexpr unsigned int LOG_BUF_SHIFT = 17;
constexpr unsigned int PRB_AVGBITS = 5;
constexpr int MAX_CONSOLE_PREFS = 8;

__aligned(4) char printk_rb_static_text[1 << LOG_BUF_SHIFT];
prb_desc printk_rb_static_descs[1 << (LOG_BUF_SHIFT - PRB_AVGBITS)];
printk_info printk_rb_static_infos[1 << (LOG_BUF_SHIFT - PRB_AVGBITS)];
} // namespace

printk_ringbuffer printk_rb_static;
printk_ringbuffer *prb;
// A latch counter and two copies, so that readers in any context see a
// consistent value without a lock.
struct latched_seq {
	u32 latch;
	u64 val[2];
};
latched_seq clear_seq;

namespace {
u64 latched_seq_read(const latched_seq *ls)
{
	for (;;) {
		u32 l = __atomic_load_n(&ls->latch, __ATOMIC_ACQUIRE);
		u64 v = ls->val[l & 1];
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (__atomic_load_n(&ls->latch, __ATOMIC_RELAXED) == l)
			return v;
	}
}

[[maybe_unused]] void latched_seq_write(latched_seq *ls, u64 v)
{
	__atomic_add_fetch(&ls->latch, 1, __ATOMIC_RELEASE);
	ls->val[0] = v;
	__atomic_add_fetch(&ls->latch, 1, __ATOMIC_RELEASE);
	ls->val[1] = v;
}
} // namespace
u64 syslog_seq;

namespace {
bool printk_time = true;
bool ignore_loglevel;
bool keep_bootcon;
bool console_syslog_format;
bool console_suspend_enabled = true;
bool console_no_auto_verbose;
bool always_kmsg_dump;

u8 printk_recursion[2];		// normal, NMI (no per-CPU data yet)
int printk_safe_count;
unsigned long printk_pending;	// 1 wake readers, 2 output pending

int console_locked;
int console_sem_held;
bool console_may_schedule;
unsigned int panic_console_dropped;

char console_outbuf[PRINTK_MESSAGE_MAX];
char console_scratch[PRINTKRB_RECORD_MAX];

console_preference console_prefs[MAX_CONSOLE_PREFS];
int preferred_console = -1;

void ensure_ring()
{
	if (!prb) {
		prb_setup(&printk_rb_static, printk_rb_static_text, LOG_BUF_SHIFT, printk_rb_static_descs,
			  LOG_BUF_SHIFT - PRB_AVGBITS, printk_rb_static_infos);
		prb = &printk_rb_static;
	}
}


u32 printk_caller_id()
{
	// Task context on the boot processor: the initial task, pid 0.
	return 0;
}

// Reads the leading markers; returns how many bytes they take.
unsigned int log_prefix_parse(const char *buf, int *level, unsigned int *flags)
{
	unsigned int n = 0;
	while (buf[n] == KERN_SOH_ASCII && buf[n + 1]) {
		char c = buf[n + 1];
		if (c >= '0' && c <= '7') {
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = c - '0';
		} else if (c == 'c') {
			if (flags)
				*flags |= LOG_CONT;
		} else {
			break;
		}
		n += 2;
	}
	return n;
}

unsigned int log_text_format(char *buf, unsigned int size, int facility, unsigned int *flags,
			     const char *fmt, va_list args)
{
	va_list ap;
	va_copy(ap, args);
	unsigned int len = vscnprintf(buf, size, fmt, ap);
	va_end(ap);
	if (len && buf[len - 1] == '\n') {
		len--;
		*flags |= LOG_NEWLINE;
	}
	if (facility == 0) {
		unsigned int skip = log_prefix_parse(buf, nullptr, nullptr);
		if (skip) {
			len -= skip;
			memmove(buf, buf + skip, len);
		}
	}
	return len;
}

u8 *recursion_counter() { return &printk_recursion[0]; }

int log_record_store(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		     va_list args)
{
	static const char trunc_msg[] = "<truncated>";
	ensure_ring();
	unsigned long irq;
	local_irq_save(irq);
	u8 *rec = recursion_counter();
	if (*rec > 3) {
		local_irq_restore(irq);
		return 0;
	}
	(*rec)++;

	int ret = 0;
	u64 ts = local_clock();
	u32 caller_id = printk_caller_id();
	unsigned int flags = 0;

	char prefix[8];
	va_list ap;
	va_copy(ap, args);
	unsigned int reserve = vsnprintf(prefix, sizeof(prefix), fmt, ap) + 1;
	va_end(ap);
	if (reserve > PRINTKRB_RECORD_MAX)
		reserve = PRINTKRB_RECORD_MAX;
	if (facility == 0)
		log_prefix_parse(prefix, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;

	prb_reservation e;
	prb_record_view r;
	if (flags & LOG_CONT) {
		r.text_buf_size = reserve;
		if (prb_record_reopen(&e, prb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			unsigned int len = log_text_format(r.text_buf + r.info->text_len, reserve, facility,
							   &flags, fmt, args);
			r.info->text_len += len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_record_finalize(&e);
			} else {
				prb_record_commit(&e);
			}
			ret = len;
			goto out;
		}
	}

	{
		unsigned int trunc_len = 0;
		r.text_buf_size = reserve;
		if (!prb_record_reserve(&e, prb, &r)) {
			unsigned int max = (1u << prb->text_data_ring.size_bits) / 4;
			if (reserve > max)
				reserve = max;
			trunc_len = sizeof(trunc_msg) - 1;
			if (reserve >= trunc_len)
				reserve -= trunc_len;
			else
				trunc_len = 0;
			r.text_buf_size = reserve + trunc_len;
			if (!prb_record_reserve(&e, prb, &r))
				goto out;
		}
		unsigned int len = log_text_format(r.text_buf, reserve, facility, &flags, fmt, args);
		if (trunc_len) {
			memcpy(r.text_buf + len, trunc_msg, trunc_len);
			len += trunc_len;
		}
		r.info->text_len = len;
		r.info->facility = facility;
		r.info->level = level & 7;
		r.info->flags = flags & 0x1f;
		r.info->ts_nsec = ts;
		r.info->caller_id = caller_id;
		if (dev_info)
			memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));
		if (flags & LOG_NEWLINE)
			prb_record_finalize(&e);
		else
			prb_record_commit(&e);
		ret = len;
	}
out:
	(*rec)--;
	local_irq_restore(irq);
	return ret;
}

bool other_cpu_in_panic()
{
	int cpu = panic_cpu_get();
	return cpu != PANIC_CPU_INVALID && cpu != (int)raw_smp_processor_id();
}

bool console_trylock_spinning()
{
	// One processor: the current holder is this very CPU further up the
	// stack (a console driver printing); nobody else can hand over.
	return console_trylock();
}

void log_wake_readers()
{
	// Nothing waits on the log until /dev/kmsg and syslog readers exist.
}

void log_pending_irq_work(irq_work *);
irq_work log_pending_item = IRQ_WORK_INIT_LAZY(log_pending_irq_work);

void log_defer_output()
{
	__atomic_or_fetch(&printk_pending, 3ul, __ATOMIC_SEQ_CST);
	irq_work_queue(&log_pending_item);
}

bool console_usable(const console *con)
{
	short f = READ_ONCE(con->flags);
	return (f & CON_ENABLED) && !(f & CON_SUSPENDED) && con->write;
}

size_t info_print_ext_header(char *buf, size_t size, const printk_info *info)
{
	u64 ts_usec = div_u64(info->ts_nsec, 1000);
	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (info->facility << 3) | info->level, info->seq,
			 ts_usec, info->flags & LOG_CONT ? 'c' : '-', "");
}

size_t log_text_escape(char *buf, size_t size, const char *text, size_t text_len)
{
	char *p = buf, *e = buf + size;
	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = text[i];
		if (c < ' ' || c >= 127 || c == '\\')
			p += scnprintf(p, e - p, "\\x%02x", c);
		else if (p < e - 1)
			*p++ = c;
	}
	if (p < e)
		*p = 0;
	return p - buf;
}

size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
			  const dev_printk_info *dev)
{
	if (!size)
		return 0;
	size_t len = log_text_escape(buf, size, text, text_len);
	len += scnprintf(buf + len, size - len, "\n");
	if (dev->subsystem[0]) {
		len += scnprintf(buf + len, size - len, " SUBSYSTEM=");
		len += log_text_escape(buf + len, size - len, dev->subsystem, strnlen(dev->subsystem, sizeof(dev->subsystem)));
		len += scnprintf(buf + len, size - len, "\n");
	}
	if (dev->device[0]) {
		len += scnprintf(buf + len, size - len, " DEVICE=");
		len += log_text_escape(buf + len, size - len, dev->device, strnlen(dev->device, sizeof(dev->device)));
		len += scnprintf(buf + len, size - len, "\n");
	}
	return len;
}

struct printk_message {
	char *outbuf;
	char *scratch;
	unsigned int outbuf_len;
	u64 seq;
	unsigned long dropped;
};
} // namespace

u64 __attribute__((weak)) local_clock()
{
	return 0;
}

size_t log_line_prefix(const printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;
	if (syslog)
		len = scnprintf(buf, PRINTK_PREFIX_MAX, "<%u>", (info->facility << 3) | info->level);
	if (time) {
		u32 rem;
		u64 secs = div_u64_rem(info->ts_nsec, 1000000000, &rem);
		len += scnprintf(buf + len, PRINTK_PREFIX_MAX - len, "[%5lu.%06lu]", (unsigned long)secs,
				 (unsigned long)(rem / 1000));
		buf[len++] = ' ';
	}
	buf[len] = 0;
	return len;
}

size_t log_record_lines(prb_record_view *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len, buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PRINTK_PREFIX_MAX];
	bool truncated = false;
	size_t len = 0;
	if (text_len > buf_size)
		text_len = buf_size;
	size_t prefix_len = log_line_prefix(r->info, syslog, time, prefix);
	for (;;) {
		char *next = static_cast<char *>(memchr(text, '\n', text_len));
		size_t line_len;
		if (next) {
			line_len = next - text;
		} else {
			if (truncated)
				break;
			line_len = text_len;
		}
		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + line_len + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
		}
		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			text[prefix_len + line_len] = '\n';
			break;
		}
		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}
	if (buf_size)
		r->text_buf[len] = 0;
	return len;
}

// Formats the next record at or after seq for a console (or a reader of the
// /dev/kmsg form). False when there is none yet.
bool printk_get_next_message(printk_message *pmsg, u64 seq, bool is_extended, bool may_suppress)
{
	printk_info info;
	prb_record_view r;
	ensure_ring();
	if (is_extended)
		prb_record_view_init(&r, &info, pmsg->scratch, PRINTKRB_RECORD_MAX);
	else
		prb_record_view_init(&r, &info, pmsg->outbuf, PRINTK_MESSAGE_MAX);
	if (!prb_record_read(prb, seq, &r))
		return false;
	pmsg->seq = info.seq;
	pmsg->dropped = info.seq - seq;
	if (pmsg->dropped && panic_cpu_get() != PANIC_CPU_INVALID) {
		if (++panic_console_dropped > 10 && !suppress_panic_printk) {
			suppress_panic_printk = true;
			pr_warn("Too many dropped messages. Suppress messages on non-panic CPUs to prevent livelock.\n");
		}
	}
	if (may_suppress && !ignore_loglevel && info.level >= console_loglevel) {
		pmsg->outbuf_len = 0;
		return true;
	}
	if (is_extended) {
		size_t len = info_print_ext_header(pmsg->outbuf, PRINTK_MESSAGE_MAX, &info);
		len += msg_print_ext_body(pmsg->outbuf + len, PRINTK_MESSAGE_MAX - len, pmsg->scratch,
					  info.text_len, &info.dev_info);
		pmsg->outbuf_len = len;
	} else {
		pmsg->outbuf_len = log_record_lines(&r, console_syslog_format, printk_time);
	}
	return true;
}

namespace {
// Prints at most one record to one console; *progress tells whether the
// console's position moved.
bool console_emit_next_record(console *con, bool *handover)
{
	printk_message pmsg = { console_outbuf, console_scratch, 0, 0, 0 };
	*handover = false;
	if (!printk_get_next_message(&pmsg, con->seq, con->flags & CON_EXTENDED, true))
		return false;
	con->dropped += pmsg.dropped;
	if (!pmsg.outbuf_len) {
		con->seq = pmsg.seq + 1;
		return true;
	}
	if (con->dropped && !(con->flags & CON_EXTENDED)) {
		char msg[64];
		size_t n = scnprintf(msg, sizeof(msg), "** %lu printk messages dropped **\n", con->dropped);
		size_t len = pmsg.outbuf_len;
		if (len + n > PRINTK_MESSAGE_MAX - 1)
			len = PRINTK_MESSAGE_MAX - 1 - n;
		memmove(console_outbuf + n, console_outbuf, len);
		memcpy(console_outbuf, msg, n);
		pmsg.outbuf_len = len + n;
		console_outbuf[pmsg.outbuf_len] = 0;
		con->dropped = 0;
	}
	unsigned long irq;
	local_irq_save(irq);
	printk_safe_count++;
	con->write(con, console_outbuf, pmsg.outbuf_len);
	con->seq = pmsg.seq + 1;
	printk_safe_count--;
	local_irq_restore(irq);
	return true;
}

bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	bool any_usable = false, any_progress;
	*next_seq = 0;
	*handover = false;
	do {
		any_progress = false;
		for (console *con = console_list; con; con = con->next) {
			if (!console_usable(con))
				continue;
			any_usable = true;
			bool progress = console_emit_next_record(con, handover);
			if (*handover)
				return false;
			if (con->seq > *next_seq)
				*next_seq = con->seq;
			if (!progress)
				continue;
			any_progress = true;
			if (other_cpu_in_panic())
				return false;
		}
	} while (any_progress);
	return any_usable;
}

void __console_unlock()
{
	console_locked = 0;
	__atomic_store_n(&console_sem_held, 0, __ATOMIC_RELEASE);
}
} // namespace

bool is_console_locked() { return console_locked; }

void console_lock()
{
	while (other_cpu_in_panic())
		asm volatile("pause");
	while (__atomic_exchange_n(&console_sem_held, 1, __ATOMIC_ACQUIRE))
		asm volatile("pause");
	console_locked = 1;
	console_may_schedule = true;
}

int console_trylock()
{
	if (other_cpu_in_panic())
		return 0;
	unsigned long irq;
	local_irq_save(irq);
	printk_safe_count++;
	bool got = !__atomic_exchange_n(&console_sem_held, 1, __ATOMIC_ACQUIRE);
	printk_safe_count--;
	local_irq_restore(irq);
	if (!got)
		return 0;
	console_locked = 1;
	console_may_schedule = false;
	return 1;
}

void console_unlock()
{
	bool do_cond_resched = console_may_schedule;
	console_may_schedule = false;
	for (;;) {
		u64 next_seq;
		bool handover;
		__atomic_and_fetch(&printk_pending, ~2ul, __ATOMIC_SEQ_CST);
		bool flushed = console_flush_all(do_cond_resched, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		if (!flushed)
			break;
		// A record may have arrived after the flush but before the release.
		printk_info info;
		if (!prb_record_read_info(prb, next_seq, &info, nullptr) || !console_trylock())
			break;
	}
}

void console_flush_on_panic(int mode)
{
	console_may_schedule = false;
	if (mode == 1) {
		u64 seq = prb_oldest_seq(prb);
		for (console *con = console_list; con; con = con->next)
			con->seq = seq;
	}
	u64 next_seq;
	bool handover;
	console_flush_all(false, &next_seq, &handover);
}

void console_verbose()
{
	if (console_loglevel && !console_no_auto_verbose)
		console_loglevel = 15;
}

int vprintk_emit(int facility, int level, const dev_printk_info *dev_info, const char *fmt, va_list args)
{
	if (unlikely(suppress_printk))
		return 0;
	if (unlikely(suppress_panic_printk) && other_cpu_in_panic())
		return 0;
	bool in_sched = false;
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}
	if (printk_delay_msec)
		mdelay(printk_delay_msec);
	int len = log_record_store(facility, level, dev_info, fmt, args);
	if (!in_sched && !printk_safe_count) {
		if (console_trylock_spinning())
			console_unlock();
		log_wake_readers();
	} else {
		log_defer_output();
	}
	return len;
}

int vprintk_default(const char *fmt, va_list args) { return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args); }
int vprintk_later(const char *fmt, va_list args) { return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args); }

int vprintk(const char *fmt, va_list args)
{
	if (printk_safe_count)
		return vprintk_later(fmt, args);
	return vprintk_default(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

int printk_deferred_msg(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, ap);
	va_end(ap);
	return r;
}

int early_console_printf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (early_console)
		early_console->write(early_console, buf, n);
	return n;
}

void printk_context_enter() { printk_safe_count++; }
void printk_context_exit() { printk_safe_count--; }

// Serves deferred output: the pending bits are taken and cleared; output
// pending prints if the console lock is free.
void log_pending_work()
{
	unsigned long pending = __atomic_exchange_n(&printk_pending, 0ul, __ATOMIC_SEQ_CST);
	if ((pending & 2) && console_trylock())
		console_unlock();
}

namespace {
void log_pending_irq_work(irq_work *) { log_pending_work(); }

int printk_cpu_sync_owner = -1;
unsigned int printk_cpu_sync_nested;
} // namespace

int __printk_cpu_sync_try_get()
{
	int cpu = (int)raw_smp_processor_id(), old = -1;
	if (__atomic_compare_exchange_n(&printk_cpu_sync_owner, &old, cpu, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		printk_cpu_sync_nested++;
		return 1;
	}
	return 0;
}

void __printk_cpu_sync_wait()
{
	while (__atomic_load_n(&printk_cpu_sync_owner, __ATOMIC_RELAXED) != -1)
		asm volatile("pause");
}

void __printk_cpu_sync_put()
{
	if (printk_cpu_sync_nested) {
		printk_cpu_sync_nested--;
		return;
	}
	__atomic_store_n(&printk_cpu_sync_owner, -1, __ATOMIC_RELEASE);
}

// ---- consoles ----------------------------------------------------------

int console_preference_add(const char *name, int index, char *options, bool user_specified)
{
	int i;
	for (i = 0; i < MAX_CONSOLE_PREFS && console_prefs[i].name[0]; i++) {
		console_preference *c = &console_prefs[i];
		if (!strcmp(c->name, name) && c->index == index) {
			if (user_specified) {
				c->user_specified = true;
				console_set_on_cmdline = 1;
			}
			preferred_console = i;
			return 0;
		}
	}
	if (i == MAX_CONSOLE_PREFS)
		return -E2BIG;
	console_preference *c = &console_prefs[i];
	if (user_specified)
		console_set_on_cmdline = 1;
	preferred_console = i;
	strscpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->user_specified = user_specified;
	c->index = index;
	return 0;
}

int console_default_add(const char *name, int index, char *options)
{
	return console_preference_add(name, index, options, false);
}

int console_setup(char *str)
{
	char buf[sizeof(console_prefs[0].name) + 4];	// room for "ttyS"
	if (!str || !*str || !strcmp(str, "null")) {
		console_preference_add("ttynull", 0, nullptr, true);
		return 1;
	}
	if (isdigit(str[0])) {
		strcpy(buf, "ttyS");
		strscpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		strscpy(buf, str, sizeof(buf));
	}
	char *options = strchr(str, ',');
	if (options)
		*options++ = 0;
	char *s = buf;
	while (*s && !isdigit(*s) && *s != ',')
		s++;
	int idx = simple_strtoul(s, nullptr, 10);
	*s = 0;
	console_preference_add(buf, idx, options, true);
	return 1;
}
__setup("console=", console_setup);

namespace {
int console_call_setup(console *con, char *options)
{
	if (!con->setup)
		return 0;
	console_lock();
	int err = con->setup(con, options);
	__console_unlock();
	return err;
}

void try_enable_default_console(console *con)
{
	if (con->index < 0)
		con->index = 0;
	if (console_call_setup(con, nullptr))
		return;
	con->flags |= CON_ENABLED;
	if (con->device)
		con->flags |= CON_CONSDEV;
}

int try_enable_preferred_console(console *con, bool user_specified)
{
	for (int i = 0; i < MAX_CONSOLE_PREFS && console_prefs[i].name[0]; i++) {
		console_preference *c = &console_prefs[i];
		if (c->user_specified != user_specified)
			continue;
		if (con->match && con->match(con, c->name, c->index, c->options) == 0) {
			// the driver did its own set-up
		} else {
			if (strcmp(c->name, con->name))
				continue;
			if (con->index >= 0 && con->index != c->index)
				continue;
			if (con->index < 0)
				con->index = c->index;
			int err = console_call_setup(con, c->options);
			if (err)
				return err;
		}
		con->flags |= CON_ENABLED;
		if (i == preferred_console)
			con->flags |= CON_CONSDEV;
		return 0;
	}
	if (!user_specified && (con->flags & CON_ENABLED))
		return 0;
	return -ENOENT;
}

void console_list_add(console *con)
{
	if (!console_list) {
		con->flags |= CON_CONSDEV;
		con->next = nullptr;
		console_list = con;
	} else if (con->flags & CON_CONSDEV) {
		console_list->flags &= ~CON_CONSDEV;
		con->next = console_list;
		console_list = con;
	} else {
		con->next = console_list->next;
		console_list->next = con;
	}
}
} // namespace

bool console_registered(const console *con)
{
	for (console *c = console_list; c; c = c->next)
		if (c == con)
			return true;
	return false;
}

void register_console(console *con)
{
	if (console_registered(con)) {
		printk(KERN_WARNING "console '%s%d' already registered\n", con->name, con->index);
		return;
	}
	bool bootcon_registered = false, realcon_registered = false;
	for (console *c = console_list; c; c = c->next) {
		if (c->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}
	if ((con->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", con->name, con->index);
		return;
	}
	if (preferred_console < 0 && (!console_list || !console_list->device || (console_list->flags & CON_BOOT)))
		try_enable_default_console(con);

	int err = try_enable_preferred_console(con, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(con, false);
	if ((err && err != -ENOENT) || !(con->flags & CON_ENABLED) || (con->flags & CON_BRL))
		return;

	if (bootcon_registered && (con->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV)
		con->flags &= ~CON_PRINTBUFFER;
	con->dropped = 0;

	ensure_ring();
	if ((con->flags & CON_PRINTBUFFER) || (con->flags & CON_BOOT)) {
		con->seq = syslog_seq;
	} else {
		con->seq = prb_upcoming_seq(prb);
		if (bootcon_registered && !keep_bootcon) {
			// Print what the boot consoles still owe, so that the new
			// console starts right behind what they have shown.
			console_lock();
			u64 next_seq;
			bool handover;
			if (!console_flush_all(false, &next_seq, &handover)) {
				for (console *c = console_list; c; c = c->next)
					if ((c->flags & (CON_BOOT | CON_ENABLED)) == (CON_BOOT | CON_ENABLED) &&
					    c->seq < con->seq)
						con->seq = c->seq;
			}
			__console_unlock();
		}
	}
	console_list_add(con);
	pr_info("%sconsole [%s%d] enabled\n", (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);

	if (bootcon_registered && (con->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV && !keep_bootcon) {
		for (console *c = console_list, *n; c; c = n) {
			n = c->next;
			if (c->flags & CON_BOOT)
				unregister_console(c);
		}
	}
}

int unregister_console(console *con)
{
	pr_info("%sconsole [%s%d] disabled\n", (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);
	con->flags &= ~CON_ENABLED;
	console **pp = &console_list;
	while (*pp && *pp != con)
		pp = &(*pp)->next;
	if (!*pp)
		return -ENODEV;
	*pp = con->next;
	con->next = nullptr;
	if ((con->flags & CON_CONSDEV) && console_list)
		console_list->flags |= CON_CONSDEV;
	con->flags &= ~CON_CONSDEV;
	if (con->exit)
		return con->exit(con);
	return 0;
}

void console_stop(console *con)
{
	console_lock();
	console_unlock();
	con->flags &= ~CON_ENABLED;
}

void console_start(console *con)
{
	con->flags |= CON_ENABLED;
	console_lock();
	console_unlock();
}

tty_driver *console_device_find(int *index)
{
	tty_driver *drv = nullptr;
	for (console *c = console_list; c; c = c->next) {
		if (!c->device)
			continue;
		drv = c->device(c, index);
		if (drv)
			break;
	}
	return drv;
}

void console_unblank_all()
{
	bool any = false;
	for (console *c = console_list; c; c = c->next)
		if ((c->flags & CON_ENABLED) && c->unblank)
			any = true;
	if (!any)
		return;
	if (oops_in_progress) {
		if (!console_trylock())
			return;
	} else {
		console_lock();
	}
	console_may_schedule = false;
	for (console *c = console_list; c; c = c->next)
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

void console_suspend_all()
{
	if (!console_suspend_enabled)
		return;
	pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_unlock();
	for (console *c = console_list; c; c = c->next)
		c->flags |= CON_SUSPENDED;
}

void resume_console()
{
	for (console *c = console_list; c; c = c->next)
		c->flags &= ~CON_SUSPENDED;
	console_lock();
	console_unlock();
}

// ---- kernel-message dumpers ---------------------------------------------

namespace {
kmsg_dumper *dump_list;
} // namespace

const char *kmsg_dump_reason_str(int reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC: return "Panic";
	case KMSG_DUMP_OOPS: return "Oops";
	case KMSG_DUMP_EMERG: return "Emergency";
	case KMSG_DUMP_SHUTDOWN: return "Shutdown";
	default: return "Unknown";
	}
}

int kmsg_dump_register(kmsg_dumper *d)
{
	if (!d->dump)
		return -EINVAL;
	if (d->registered)
		return -EBUSY;
	kmsg_dumper **pp = &dump_list;
	while (*pp)
		pp = &(*pp)->next;
	d->next = nullptr;
	*pp = d;
	d->registered = true;
	return 0;
}

int kmsg_dump_unregister(kmsg_dumper *d)
{
	if (!d->registered)
		return -EINVAL;
	for (kmsg_dumper **pp = &dump_list; *pp; pp = &(*pp)->next)
		if (*pp == d) {
			*pp = d->next;
			break;
		}
	d->registered = false;
	return 0;
}

void kmsg_dump_run(int reason)
{
	for (kmsg_dumper *d = dump_list; d; d = d->next) {
		int max = d->max_reason;
		if (!max)
			max = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max)
			continue;
		d->dump(d, reason);
	}
}

void kmsg_dump_rewind(kmsg_dump_iter *iter)
{
	ensure_ring();
	iter->cur_seq = latched_seq_read(&clear_seq);
	iter->next_seq = prb_upcoming_seq(prb);
}

bool kmsg_dump_get_line(kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len)
{
	ensure_ring();
	u64 cleared = latched_seq_read(&clear_seq);
	u64 min_seq = cleared > iter->cur_seq ? cleared : iter->cur_seq;
	printk_info info;
	prb_record_view r;
	prb_record_view_init(&r, &info, line, size);
	size_t l = 0;
	bool ret = false;
	for (u64 seq = min_seq;; seq = info.seq + 1) {
		if (!prb_record_read(prb, seq, &r))
			goto out;
		if (info.seq >= iter->next_seq)
			goto out;
		break;
	}
	if (!line || !size) {
		unsigned int lines = 1;
		prb_record_read_info(prb, info.seq, &info, &lines);
		char prefix[PRINTK_PREFIX_MAX];
		l = info.text_len + lines * log_line_prefix(&info, syslog, printk_time, prefix) + 1;
	} else {
		l = log_record_lines(&r, syslog, printk_time);
	}
	iter->cur_seq = info.seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

namespace {
size_t record_formatted_size(u64 seq, bool syslog, bool time, printk_info *info)
{
	unsigned int lines = 1;
	if (!prb_record_read_info(prb, seq, info, &lines))
		return 0;
	char prefix[PRINTK_PREFIX_MAX];
	return info->text_len + lines * log_line_prefix(info, syslog, time, prefix) + 1;
}
} // namespace

bool kmsg_dump_get_buffer(kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out)
{
	ensure_ring();
	size_t len = 0;
	bool ret = false;
	if (!buf || !size)
		goto out;
	{
		u64 cleared = latched_seq_read(&clear_seq);
		u64 first = cleared > iter->cur_seq ? cleared : iter->cur_seq;
		printk_info info;
		if (!prb_record_read_info(prb, first, &info, nullptr) || info.seq >= iter->next_seq)
			goto out;
		first = info.seq;
		// Find the first record such that it and all after it (up to
		// next_seq) fit.
		size_t total = 0;
		for (u64 s = first; s < iter->next_seq; s++) {
			size_t n = record_formatted_size(s, syslog, printk_time, &info);
			if (!n || info.seq != s)
				continue;
			total += n;
		}
		u64 seq = first;
		while (total > size && seq < iter->next_seq) {
			size_t n = record_formatted_size(seq, syslog, printk_time, &info);
			if (n && info.seq == seq)
				total -= n;
			seq++;
		}
		u64 start = seq;
		prb_record_view r;
		char text[PRINTKRB_RECORD_MAX];
		for (; seq < iter->next_seq; seq++) {
			prb_record_view_init(&r, &info, text, sizeof(text));
			if (!prb_record_read(prb, seq, &r))
				break;
			if (info.seq >= iter->next_seq)
				break;
			seq = info.seq;
			size_t n = log_record_lines(&r, syslog, printk_time);
			if (len + n > size)
				break;
			memcpy(buf + len, text, n);
			len += n;
		}
		iter->next_seq = start;
		ret = len > 0;
	}
out:
	if (len_out)
		*len_out = len;
	return ret;
}

// ---- parameters ----------------------------------------------------------

module_param_named(time, printk_time, bool, 0644);
module_param(ignore_loglevel, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
module_param_named(console_no_auto_verbose, console_no_auto_verbose, bool, 0644);
module_param_named(always_kmsg_dump, always_kmsg_dump, bool, 0644);

namespace {
int keep_bootcon_setup(char *)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

int ignore_loglevel_setup(char *)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

int console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_syslog_format = true;
	if (!strcmp(str, "default"))
		console_syslog_format = false;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

int console_suspend_disable(char *)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

unsigned long new_log_buf_len;

int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	u64 size = memparse(str, &str);
	if (size > (1ull << 31)) {
		pr_err("log_buf over 2G is not supported.\n");
		size = 1ull << 31;
	}
	if (size) {
		u64 p = 1;
		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > (1u << LOG_BUF_SHIFT))
		new_log_buf_len = (unsigned long)size;
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);
} // namespace

// /dev/kmsg policy: 0 rate-limited, 1 on, 2 off; bit 4 set when the boot
// parameter fixed it.
int devkmsg_log;
char devkmsg_log_str[10] = "ratelimit";

namespace {
int devkmsg_setup(char *str)
{
	static const char *const words[] = { "ratelimit", "on", "off" };
	for (int i = 0; i < 3; i++) {
		if (str && !strcmp(str, words[i])) {
			devkmsg_log = i | 4;
			strscpy(devkmsg_log_str, words[i], sizeof(devkmsg_log_str));
			return 1;
		}
	}
	pr_warn("printk.devkmsg: bad option string '%s'\n", str ? str : "");
	return 1;
}
__setup("printk.devkmsg=", devkmsg_setup);
} // namespace

// The shared message limit: the interval is kept in jiffies (the sysctl
// shows seconds).
int printk_ratelimit_interval = 5 * HZ;
int printk_ratelimit_burst = 10;
namespace {
ratelimit_state printk_ratelimit_state = RATELIMIT_STATE_INIT(printk_ratelimit_state, 5 * HZ, 10);
} // namespace

int __printk_ratelimit(const char *func)
{
	// The sysctls may have changed the limit since the last call.
	printk_ratelimit_state.period_jiffies = READ_ONCE(printk_ratelimit_interval);
	printk_ratelimit_state.allowance = READ_ONCE(printk_ratelimit_burst);
	return ___ratelimit(&printk_ratelimit_state, func);
}

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;
	if (*caller_jiffies && elapsed <= msecs_to_jiffies(interval_msecs))
		return false;
	*caller_jiffies = jiffies;
	return true;
}
int dmesg_restrict;


namespace {
const int ten_thousand = 10000;

// "printk_devkmsg": one of the three policy words (a trailing newline
// allowed); refused once the boot parameter fixed the policy.
int devkmsg_sysctl_set_loglvl(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char old_str[sizeof(devkmsg_log_str)];
	if (write) {
		if (devkmsg_log & 4)
			return -EINVAL;
		strscpy(old_str, devkmsg_log_str, sizeof(old_str));
	}
	int err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;
	static const char *const words[] = { "ratelimit", "on", "off" };
	for (int i = 0; i < 3; i++) {
		if (!strcmp(devkmsg_log_str, words[i])) {
			devkmsg_log = i;
			return 0;
		}
	}
	strscpy(devkmsg_log_str, old_str, sizeof(devkmsg_log_str));
	return -EINVAL;
}
} // namespace

// The log's sysctl files under "kernel", for the sysctl file system to
// register.
const ctl_table printk_sysctls[] = {
	{ "printk", console_printk, sizeof(console_printk), 0644, 0, proc_dointvec },
	{ "printk_ratelimit", &printk_ratelimit_interval, sizeof(int), 0644, 0, proc_dointvec_jiffies },
	{ "printk_ratelimit_burst", &printk_ratelimit_burst, sizeof(int), 0644, 0, proc_dointvec },
	{ "printk_delay", &printk_delay_msec, sizeof(int), 0644, 0, proc_dointvec_minmax, nullptr, SYSCTL_ZERO,
	  (void *)&ten_thousand },
	{ "printk_devkmsg", devkmsg_log_str, sizeof(devkmsg_log_str), 0644, 0, devkmsg_sysctl_set_loglvl },
	{ "dmesg_restrict", &dmesg_restrict, sizeof(int), 0644, 0, proc_dointvec_minmax, nullptr, SYSCTL_ZERO,
	  SYSCTL_ONE },
	{ "kptr_restrict", &kptr_restrict, sizeof(int), 0644, 0, proc_dointvec_minmax, nullptr, SYSCTL_ZERO,
	  SYSCTL_TWO },
};
const unsigned int printk_sysctls_count = ARRAY_SIZE(printk_sysctls);

extern "C" char __init_begin[] __attribute__((weak));
extern "C" char __init_end[] __attribute__((weak));

namespace {
bool in_init_memory(const void *p)
{
	return __init_begin && (const char *)p >= __init_begin && (const char *)p < __init_end;
}

// Boot consoles whose code or data are about to be released must go now.
int printk_late_init()
{
	for (console *con = console_list, *next; con; con = next) {
		next = con->next;
		if (!(con->flags & CON_BOOT))
			continue;
		if (in_init_memory(con) || in_init_memory((const void *)con->write) ||
		    in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
		    in_init_memory((const void *)con->unblank) || in_init_memory(con->data)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
	}
	return 0;
}
late_initcall(printk_late_init);
} // namespace

// The boot allocator, once one exists (null until then): a larger log can
// only be set up through it.
void *(*log_buf_boot_alloc)(size_t size, size_t align);
int log_buf_possible_cpus = 1;

namespace {
printk_ringbuffer printk_rb_dynamic;
bool printk_percpu_ready;

// Copies one record into another ring, as a finalized record.
unsigned int log_record_copy(printk_ringbuffer *rb, prb_record_view *r)
{
	prb_reservation e;
	prb_record_view dest;
	dest.text_buf_size = r->info->text_len;
	if (!prb_record_reserve(&e, rb, &dest))
		return 0;
	memcpy(dest.text_buf, r->text_buf, r->info->text_len);
	dest.info->text_len = r->info->text_len;
	dest.info->facility = r->info->facility;
	dest.info->level = r->info->level;
	dest.info->flags = r->info->flags;
	dest.info->ts_nsec = r->info->ts_nsec;
	dest.info->caller_id = r->info->caller_id;
	memcpy(&dest.info->dev_info, &r->info->dev_info, sizeof(dest.info->dev_info));
	prb_record_finalize(&e);
	return prb_record_space(&e);
}

unsigned int ilog2_ul(unsigned long v)
{
	unsigned int r = 0;
	while (v >>= 1)
		r++;
	return r;
}
} // namespace

void setup_log_buf(int early)
{
	ensure_ring();
	if (!early)
		printk_percpu_ready = true;
	if (prb != &printk_rb_static)
		return;
	if (!new_log_buf_len) {
		unsigned int cpu_extra = (log_buf_possible_cpus - 1) * 4096;
		if (cpu_extra > (1u << LOG_BUF_SHIFT) / 2) {
			pr_info("log_buf_len individual max cpu contribution: %d bytes\n", 4096);
			pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
			pr_info("log_buf_len min size: %d bytes\n", 1 << LOG_BUF_SHIFT);
			new_log_buf_len = (1u << LOG_BUF_SHIFT) + cpu_extra;
		}
	}
	if (!new_log_buf_len)
		return;
	unsigned long new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (!new_descs_count) {
		pr_err("new_log_buf_len: %lu too small\n", new_log_buf_len);
		goto out;
	}
	{
		char *new_buf = log_buf_boot_alloc ? static_cast<char *>(log_buf_boot_alloc(new_log_buf_len, 4)) : nullptr;
		if (!new_buf) {
			pr_err("log_buf_len: %lu text bytes not available\n", new_log_buf_len);
			goto out;
		}
		size_t descs_size = new_descs_count * sizeof(prb_desc);
		prb_desc *new_descs = static_cast<prb_desc *>(log_buf_boot_alloc(descs_size, 4));
		if (!new_descs) {
			pr_err("log_buf_len: %zu desc bytes not available\n", descs_size);
			goto out;
		}
		size_t infos_size = new_descs_count * sizeof(printk_info);
		printk_info *new_infos = static_cast<printk_info *>(log_buf_boot_alloc(infos_size, 8));
		if (!new_infos) {
			pr_err("log_buf_len: %zu info bytes not available\n", infos_size);
			goto out;
		}
		prb_setup(&printk_rb_dynamic, new_buf, ilog2_ul(new_log_buf_len), new_descs, ilog2_ul(new_descs_count),
			  new_infos);

		static char text[PRINTKRB_RECORD_MAX];
		printk_info info;
		prb_record_view r;
		unsigned int free = 1u << LOG_BUF_SHIFT;
		unsigned long irq;
		local_irq_save(irq);
		u64 seq = prb_oldest_seq(&printk_rb_static);
		for (;;) {
			prb_record_view_init(&r, &info, text, sizeof(text));
			if (!prb_record_read(&printk_rb_static, seq, &r))
				break;
			if (info.text_len > sizeof(text))
				info.text_len = sizeof(text);
			free -= log_record_copy(&printk_rb_dynamic, &r);
			seq = info.seq + 1;
		}
		prb = &printk_rb_dynamic;
		local_irq_restore(irq);
		// Records that arrived while the copy ran.
		for (;;) {
			prb_record_view_init(&r, &info, text, sizeof(text));
			if (!prb_record_read(&printk_rb_static, seq, &r))
				break;
			if (info.text_len > sizeof(text))
				info.text_len = sizeof(text);
			free -= log_record_copy(&printk_rb_dynamic, &r);
			seq = info.seq + 1;
		}
		u64 next = prb_upcoming_seq(&printk_rb_static);
		if (seq != next)
			pr_err("dropped %llu messages\n", next - seq);
		pr_info("log_buf_len: %u bytes\n", (unsigned int)new_log_buf_len);
		pr_info("early log buf free: %u(%u%%)\n", free, free * 100 / (1u << LOG_BUF_SHIFT));
	}
	return;
out:
	new_log_buf_len = 0;
}

// The log's layout for crash-dump tools, appended to the crash-dump
// information note; the sizes and offsets are this build's own.
void log_buf_vmcoreinfo_setup(void (*append)(const char *fmt, ...))
{
#define VMCOREINFO_SIZE(t) append("SIZE(%s)=%lu\n", #t, (unsigned long)sizeof(t))
#define VMCOREINFO_OFFSET(t, f) append("OFFSET(%s.%s)=%lu\n", #t, #f, (unsigned long)__builtin_offsetof(t, f))
	append("SYMBOL(%s)=%lx\n", "prb", (unsigned long)&prb);
	append("SYMBOL(%s)=%lx\n", "printk_rb_static", (unsigned long)&printk_rb_static);
	append("SYMBOL(%s)=%lx\n", "clear_seq", (unsigned long)&clear_seq);
	VMCOREINFO_SIZE(printk_ringbuffer);
	VMCOREINFO_OFFSET(printk_ringbuffer, desc_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, text_data_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, fail);
	VMCOREINFO_SIZE(prb_desc_ring);
	VMCOREINFO_OFFSET(prb_desc_ring, count_bits);
	VMCOREINFO_OFFSET(prb_desc_ring, descs);
	VMCOREINFO_OFFSET(prb_desc_ring, infos);
	VMCOREINFO_OFFSET(prb_desc_ring, head_id);
	VMCOREINFO_OFFSET(prb_desc_ring, tail_id);
	VMCOREINFO_SIZE(prb_desc);
	VMCOREINFO_OFFSET(prb_desc, state_var);
	VMCOREINFO_OFFSET(prb_desc, text_blk_lpos);
	VMCOREINFO_SIZE(prb_data_blk_lpos);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, begin);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, next);
	VMCOREINFO_SIZE(printk_info);
	VMCOREINFO_OFFSET(printk_info, seq);
	VMCOREINFO_OFFSET(printk_info, ts_nsec);
	VMCOREINFO_OFFSET(printk_info, text_len);
	VMCOREINFO_OFFSET(printk_info, caller_id);
	VMCOREINFO_OFFSET(printk_info, dev_info);
	VMCOREINFO_SIZE(dev_printk_info);
	VMCOREINFO_OFFSET(dev_printk_info, subsystem);
	append("LENGTH(%s)=%lu\n", "printk_info_subsystem", (unsigned long)sizeof(dev_printk_info::subsystem));
	VMCOREINFO_OFFSET(dev_printk_info, device);
	append("LENGTH(%s)=%lu\n", "printk_info_device", (unsigned long)sizeof(dev_printk_info::device));
	VMCOREINFO_SIZE(prb_data_ring);
	VMCOREINFO_OFFSET(prb_data_ring, size_bits);
	VMCOREINFO_OFFSET(prb_data_ring, data);
	VMCOREINFO_OFFSET(prb_data_ring, head_lpos);
	VMCOREINFO_OFFSET(prb_data_ring, tail_lpos);
	append("SIZE(%s)=%lu\n", "atomic_long_t", (unsigned long)sizeof(unsigned long));
	append("OFFSET(%s.%s)=%lu\n", "atomic_long_t", "counter", 0ul);
	VMCOREINFO_SIZE(latched_seq);
	append("OFFSET(%s.%s)=%lu\n", "latched_seq", "val", (unsigned long)__builtin_offsetof(latched_seq, val));
#undef VMCOREINFO_SIZE
#undef VMCOREINFO_OFFSET
}

char *log_text_area_get() { ensure_ring(); return prb->text_data_ring.data; }
u32 log_text_size_get() { ensure_ring(); return 1u << prb->text_data_ring.size_bits; }
unsigned long log_buf_len_requested() { return new_log_buf_len; }

#ifdef __VORIX_HOST__
// Tests start from a fresh log and no consoles.
void printk_reset_for_test()
{
	prb = nullptr;
	ensure_ring();
	console_list = nullptr;
	memset(console_prefs, 0, sizeof(console_prefs));
	preferred_console = -1;
	console_set_on_cmdline = 0;
	console_sem_held = console_locked = 0;
	printk_pending = 0;
	printk_safe_count = 0;
	console_printk[0] = 7;
	console_printk[1] = 4;
	printk_time = true;
	ignore_loglevel = false;
	keep_bootcon = false;
	console_syslog_format = false;
	suppress_printk = false;
	latched_seq_write(&clear_seq, 0);
	syslog_seq = 0;
	dump_list = nullptr;
	new_log_buf_len = 0;
	log_buf_boot_alloc = nullptr;
	devkmsg_log = 0;
	strscpy(devkmsg_log_str, "ratelimit", sizeof(devkmsg_log_str));
}
#endif
} // namespace vorix
