// The kernel log's front end: printk and its level markers.
//
// A message starts with a level marker, byte 0x01 followed by '0'..'7' or
// 'c' for the continuation of the previous line. Messages are stored in
// the record ring and printed to the consoles; printk may be called from
// any context and never sleeps.
#pragma once
#include <stdarg.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_SCHED -2
#define LOGLEVEL_DEFAULT -1
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

namespace vorix {
struct dev_printk_info;

// console log level, default message level, minimum and default console level
extern int console_printk[4];
#define console_loglevel (::vorix::console_printk[0])
#define default_message_loglevel (::vorix::console_printk[1])
#define minimum_console_loglevel (::vorix::console_printk[2])
#define default_console_loglevel (::vorix::console_printk[3])

int printk(const char *fmt, ...) __printf(1, 2);
int _printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
int vprintk_emit(int facility, int level, const dev_printk_info *dev_info, const char *fmt, va_list args)
	__printf(4, 0);
int vprintk_later(const char *fmt, va_list args) __printf(1, 0);
// Stores now, prints later: for callers holding scheduler or timer locks.
int printk_deferred_msg(const char *fmt, ...) __printf(1, 2);
// The shared message limit (5 s, burst 10 unless the sysctls say
// otherwise): true when one more message may go out.
int __printk_ratelimit(const char *func);
#define printk_ratelimit() ::vorix::__printk_ratelimit(__func__)
// True, and notes the time, when interval_msecs have passed since the
// caller's last noted time (or none was noted yet).
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);
int early_console_printf(const char *fmt, ...) __printf(1, 2);
// Straight to the early console, bypassing the log (for the earliest faults).
void early_printk(const char *fmt, ...) __printf(1, 2);

void printk_context_enter();
void printk_context_exit();
int __printk_cpu_sync_try_get();
void __printk_cpu_sync_wait();
void __printk_cpu_sync_put();

// Clock of the log's time stamps, in nanoseconds; 0 until a clock exists.
u64 local_clock();
} // namespace vorix

#define pr_emerg(fmt, ...) ::vorix::printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) ::vorix::printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) ::vorix::printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) ::vorix::printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) ::vorix::printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) ::vorix::printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) ::vorix::printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) ::vorix::printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) do { if (0) ::vorix::printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__); } while (0)
