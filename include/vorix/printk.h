// The kernel log's front end: printk and its level markers.
//
// A message starts with a level marker, byte 0x01 followed by '0'..'7' or
// 'c' for the continuation of the previous line. The host shim captures
// printk output for tests (tests/shim/printk.cpp).
#pragma once
#include <stdarg.h>
#include <vorix/compiler.h>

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

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

namespace vorix {
int printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args);
// Straight to the early console, bypassing the log (for the earliest faults).
void early_printk(const char *fmt, ...) __printf(1, 2);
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
