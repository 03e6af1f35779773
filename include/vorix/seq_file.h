// Sequence files: an iterator over kernel objects read as a text file.
// The user supplies start/next/show/stop; the core runs the iterator into a
// private buffer, grows the buffer when one record does not fit, hands the
// text out over as many reads as the reader needs and walks the iterator
// again when the reader seeks.
//
// Overflow convention: a record has overflowed when count == size. Every
// printing helper that cannot fit its output sets count = size and writes
// nothing further; the core then discards the record, doubles the buffer
// and shows the record again.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
struct filp;
struct inode;
struct kiocb;
struct iov_iter;
struct seq_ops;

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count;
	size_t pad_column;
	loff_t index;
	loff_t read_position;
	mutex lock;
	const seq_ops *op;
	int poll_event_count;
	filp *file;
	void *priv;
};

struct seq_ops {
	void *(*start)(seq_file *m, loff_t *pos);
	void (*stop)(seq_file *m, void *v);
	void *(*next)(seq_file *m, void *v, loff_t *pos);
	int (*show)(seq_file *m, void *v);
};

// What list helpers return for position 0 when a header line is wanted.
#define SEQ_START_TOKEN ((void *)1)
#define seq_header_token SEQ_START_TOKEN

inline bool seq_has_overflowed(const seq_file *m) { return m->count == m->size; }
inline void seq_setwidth(seq_file *m, size_t size) { m->pad_column = m->count + size; }

int seq_open(filp *file, const seq_ops *op);
int seq_release(inode *inode, filp *file);
int single_open(filp *file, int (*show)(seq_file *, void *), void *data);
int single_open_size(filp *file, int (*show)(seq_file *, void *), void *data, size_t size);
int single_release(inode *inode, filp *file);
void *__seq_open_private(filp *file, const seq_ops *op, int psize);
int seq_open_private(filp *file, const seq_ops *op, int psize);
int seq_release_private(inode *inode, filp *file);

ssize_t seq_read_iter(kiocb *iocb, iov_iter *iter);
ssize_t seq_read(filp *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(filp *file, loff_t offset, int whence);

int seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_vprintf(seq_file *m, const char *fmt, va_list args) __printf(2, 0);
void seq_bprintf(seq_file *m, const char *fmt, const u32 *binbuf);
void seq_putc(seq_file *m, char c);
void seq_puts(seq_file *m, const char *s);
int seq_write(seq_file *m, const void *data, size_t len);
void seq_pad(seq_file *m, char c);
void seq_put_decimal_ull(seq_file *m, const char *delimiter, unsigned long long num);
void seq_put_udec_padded(seq_file *m, const char *delimiter, unsigned long long num, unsigned int width);
void seq_put_decimal_ll(seq_file *m, const char *delimiter, long long num);
void seq_put_hex_number(seq_file *m, const char *delimiter, unsigned long long v, unsigned int width);
void seq_escape_mem(seq_file *m, const char *src, size_t len, unsigned int flags, const char *esc);
char *mangle_path(char *s, const char *p, const char *esc);
void seq_hex_dump(seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii);

// Iteration over intrusive lists; "position" is the iterator's *pos.
list_head *seq_list_start(list_head *head, loff_t pos);
list_head *seq_list_start_head(list_head *head, loff_t pos);
list_head *seq_list_next(void *v, list_head *head, loff_t *ppos);
list_head *seq_list_start_rcu(list_head *head, loff_t pos);
list_head *seq_list_start_head_rcu(list_head *head, loff_t pos);
list_head *seq_list_next_rcu(void *v, list_head *head, loff_t *ppos);

hlist_node *seq_hlist_start(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_start_head(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_next(void *v, hlist_head *head, loff_t *ppos);
hlist_node *seq_hlist_start_rcu(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_start_head_rcu(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_next_rcu(void *v, hlist_head *head, loff_t *ppos);
// head is a per-CPU variable: one list head per possible CPU.
hlist_node *seq_hlist_start_percpu(hlist_head *head, int *cpu, loff_t pos);
hlist_node *seq_hlist_next_percpu(void *v, hlist_head *head, int *cpu, loff_t *pos);
} // namespace vorix
