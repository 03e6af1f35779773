// Sysctl value handlers: the shared routines that turn a /proc/sys file's
// variable into text on read and parse text into it on write.
//
// A handler gets the entry, the direction, a kernel buffer, the byte count
// (in: requested or supplied; out: produced or consumed) and the position.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct ctl_table;
using proc_handler_t = int(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	u16 mode;
	u8 type;
	proc_handler_t *proc_handler;
	void *poll;
	void *extra1;
	void *extra2;
};

extern int sysctl_writes_strict;
enum { SYSCTL_WRITES_LEGACY = -1, SYSCTL_WRITES_WARN = 0, SYSCTL_WRITES_STRICT = 1 };

extern const int sysctl_vals[];
#define SYSCTL_NEG_ONE ((void *)&::vorix::sysctl_vals[0])
#define SYSCTL_ZERO ((void *)&::vorix::sysctl_vals[1])
#define SYSCTL_ONE ((void *)&::vorix::sysctl_vals[2])
#define SYSCTL_TWO ((void *)&::vorix::sysctl_vals[3])
#define SYSCTL_THREE ((void *)&::vorix::sysctl_vals[4])
#define SYSCTL_FOUR ((void *)&::vorix::sysctl_vals[5])
#define SYSCTL_ONE_HUNDRED ((void *)&::vorix::sysctl_vals[6])
#define SYSCTL_TWO_HUNDRED ((void *)&::vorix::sysctl_vals[7])
#define SYSCTL_ONE_THOUSAND ((void *)&::vorix::sysctl_vals[8])
#define SYSCTL_THREE_THOUSAND ((void *)&::vorix::sysctl_vals[9])
#define SYSCTL_INT_MAX ((void *)&::vorix::sysctl_vals[10])
#define SYSCTL_MAXOLDUID ((void *)&::vorix::sysctl_vals[11])

int proc_dostring(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dobool(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_douintvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dou8vec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_userhz_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_ms_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sysctl_int_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_do_large_bitmap(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_taint(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sysctl_uint_with_conv(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			  int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, const ctl_table *table));
} // namespace vorix
