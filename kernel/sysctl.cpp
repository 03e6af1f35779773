// The shared sysctl value handlers (see sysctl.h).
//
// Numeric writes read at most 4095 bytes, numbers of at most 21 bytes with
// automatic base, separated by space, tab or newline; vectors keep the
// elements written before a failure. Reads print decimal values separated
// by tabs and end with a newline when room remains.
#include <vorix/sched.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace vorix {
const int sysctl_vals[] = { -1, 0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535 };
int sysctl_writes_strict = SYSCTL_WRITES_STRICT;

// Capability check of the caller; every caller is privileged until
// credentials exist.
bool sysctl_capable_admin() __attribute__((weak));
void *kzalloc(size_t size, gfp_t flags) __attribute__((weak));
void kfree(const void *p) __attribute__((weak));

namespace {
template <typename T> T load_once(const T *p) { return *(const volatile T *)p; }
template <typename T, typename V> void store_once(T *p, V v) { *(volatile T *)p = (T)v; }

constexpr size_t TMPBUFLEN = 22;
constexpr unsigned long INT_MAX_ = 2147483647ul;
constexpr int HZ_ = 1000;
constexpr int USER_HZ = 100;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void proc_skip_spaces(char **buf, size_t *size)
{
	while (*size && is_space(**buf)) {
		(*buf)++;
		(*size)--;
	}
}

void proc_skip_char(char **buf, size_t *size, char v)
{
	while (*size && **buf == v) {
		(*buf)++;
		(*size)--;
	}
}

bool admin() { return !&sysctl_capable_admin || sysctl_capable_admin(); }

// Parses one unsigned number with automatic base; -EINVAL on overflow of
// unsigned long.
int strtoul_lenient(const char *cp, char **endp, unsigned int base, unsigned long *res)
{
	unsigned long long r = simple_strtoull(cp, endp, base);
	if (r > 0xfffffffful)
		return -EINVAL;
	// simple_strtoull may wrap on very long inputs; the length limit of
	// sysctl_number_read keeps the digits within 64 bits.
	*res = (unsigned long)r;
	return 0;
}

int sysctl_number_read(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
		       unsigned int perm_tr_len, char *tr)
{
	char tmp[TMPBUFLEN], *p = tmp;
	if (!*size)
		return -EINVAL;
	size_t len = *size;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	*neg = false;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	}
	if (!(*p >= '0' && *p <= '9'))
		return -EINVAL;
	if (strtoul_lenient(p, &p, 0, val))
		return -EINVAL;
	len = p - tmp;
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

void proc_put_long(char **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN];
	size_t len = scnprintf(tmp, sizeof(tmp), "%s%lu", neg ? "-" : "", val);
	if (len > *size)
		len = *size;
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf += len;
}

void proc_put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		**buf = c;
		(*size)--;
		(*buf)++;
	}
}

const char tr_a[] = { '-', '\n' };
const char tr_b[] = { ',', '\n', 0 };
const char int_separators[] = { ' ', '\t', '\n' };

// Writes at a non-zero position: true when the write is to be ignored.
bool sysctl_first_position_check(const ctl_table *table, loff_t *ppos, size_t *lenp)
{
	if (!*ppos)
		return false;
	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		*ppos += *lenp;
		return true;
	case SYSCTL_WRITES_WARN: {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "%s wrote to %s when file position was not 0!\n"
					    "This will not be supported in the future. To silence this\n"
					    "warning, set kernel.sysctl_writes_strict = -1\n",
			       current->comm, table->procname);
		}
		return false;
	}
	default:
		return false;
	}
}

struct minmax { const int *min, *max; };

using int_conv = int (*)(bool *negp, unsigned long *lvalp, int *valp, int write, const void *data);

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, const void *)
{
	if (write) {
		if (*negp) {
			if (*lvalp > INT_MAX_ + 1)
				return -EINVAL;
			store_once(valp, (int)-*lvalp);
		} else {
			if (*lvalp > INT_MAX_)
				return -EINVAL;
			store_once(valp, (int)*lvalp);
		}
	} else {
		int val = load_once(valp);
		if (val < 0) {
			*negp = true;
			*lvalp = -(unsigned long)val;
		} else {
			*negp = false;
			*lvalp = (unsigned long)val;
		}
	}
	return 0;
}

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, const void *data)
{
	const minmax *p = static_cast<const minmax *>(data);
	int tmp;
	int ret = do_proc_dointvec_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((p->min && *p->min > tmp) || (p->max && *p->max < tmp))
			return -EINVAL;
		store_once(valp, tmp);
	}
	return 0;
}

int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, const void *)
{
	if (write) {
		if (*lvalp > INT_MAX_ / HZ_)
			return -EINVAL;
		int val = (int)(*lvalp * HZ_);
		store_once(valp, *negp ? -val : val);
	} else {
		int val = load_once(valp);
		unsigned long lval = val < 0 ? -(unsigned long)val : (unsigned long)val;
		*negp = val < 0;
		*lvalp = lval / HZ_;
	}
	return 0;
}

int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, const void *)
{
	if (write) {
		if (*lvalp > 214748300ul)
			return -EINVAL;
		int val = (int)(*lvalp * (HZ_ / USER_HZ));
		*valp = *negp ? -val : val;
	} else {
		int val = *valp;
		unsigned long lval = val < 0 ? -(unsigned long)val : (unsigned long)val;
		*negp = val < 0;
		*lvalp = lval / (HZ_ / USER_HZ);
	}
	return 0;
}

// Milliseconds to ticks: 1 ms is one tick; a value whose 32-bit form is
// negative saturates like the time conversions do.
int ms_to_jiffies_sat(unsigned long ms, bool neg)
{
	long v = neg ? -(long)ms : (long)ms;
	if (v < 0)
		return 0x3ffffffe;
	return (int)v;
}

int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, const void *)
{
	if (write) {
		store_once(valp, ms_to_jiffies_sat(*lvalp, *negp));
	} else {
		int val = load_once(valp);
		*negp = val < 0;
		*lvalp = val < 0 ? -(unsigned long)val : (unsigned long)val;
	}
	return 0;
}

int do_proc_dointvec_ms_jiffies_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
					    const void *data)
{
	const minmax *p = static_cast<const minmax *>(data);
	int tmp;
	int ret = do_proc_dointvec_ms_jiffies_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((p->min && *p->min > tmp) || (p->max && *p->max < tmp))
			return -EINVAL;
		*valp = tmp;
	}
	return 0;
}

int do_proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		     int_conv conv, const void *data)
{
	int *i = static_cast<int *>(table->data);
	size_t vleft, left = *lenp;
	char *p = static_cast<char *>(buffer);
	int err = 0;
	if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	vleft = table->maxlen / sizeof(*i);
	if (write) {
		if (sysctl_first_position_check(table, ppos, lenp))
			return 0;
		if (left > 4095)
			left = 4095;
	}
	size_t n = 0;
	for (; left && vleft--; i++, n++) {
		unsigned long lval;
		bool neg;
		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = sysctl_number_read(&p, &left, &lval, &neg, int_separators, sizeof(int_separators), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (n)
				proc_put_char(&p, &left, '\t');
			proc_put_long(&p, &left, lval, neg);
		}
	}
	if (!write && n && left && !err)
		proc_put_char(&p, &left, '\n');
	if (write && !err && left)
		proc_skip_spaces(&p, &left);
	if (write && n == 0)
		return err ? err : -EINVAL;
	*lenp -= left;
	*ppos += *lenp;
	return err;
}

int do_proc_douintvec_w(unsigned int *valp, const ctl_table *table, void *buffer, size_t *lenp, loff_t *ppos,
			int (*conv)(unsigned long *, unsigned int *, int, const void *), const void *data)
{
	size_t left = *lenp;
	char *p = static_cast<char *>(buffer);
	unsigned long lval;
	bool neg;
	if (left > 4095)
		left = 4095;
	proc_skip_spaces(&p, &left);
	if (!left)
		return -EINVAL;
	int err = sysctl_number_read(&p, &left, &lval, &neg, int_separators, sizeof(int_separators), nullptr);
	if (err || neg)
		return -EINVAL;
	if (conv(&lval, valp, 1, data))
		return -EINVAL;
	if (left)
		proc_skip_spaces(&p, &left);
	return 0;
}

int do_proc_douintvec_r(unsigned int *valp, void *buffer, size_t *lenp, loff_t *ppos,
			int (*conv)(unsigned long *, unsigned int *, int, const void *), const void *data)
{
	unsigned long lval;
	size_t left = *lenp;
	char *p = static_cast<char *>(buffer);
	if (conv(&lval, valp, 0, data))
		return -EINVAL;
	proc_put_long(&p, &left, lval, false);
	if (left)
		proc_put_char(&p, &left, '\n');
	*lenp -= left;
	*ppos += *lenp;
	return 0;
}

int do_proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *, unsigned int *, int, const void *), const void *data)
{
	unsigned int *i = static_cast<unsigned int *>(table->data);
	if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	if (table->maxlen / sizeof(*i) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	if (write) {
		if (sysctl_first_position_check(table, ppos, lenp))
			return 0;
		return do_proc_douintvec_w(i, table, buffer, lenp, ppos, conv, data);
	}
	return do_proc_douintvec_r(i, buffer, lenp, ppos, conv, data);
}

int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, const void *)
{
	if (write) {
		if (*lvalp > 0xffffffffu)
			return -EINVAL;
		store_once(valp, (unsigned int)*lvalp);
	} else {
		*lvalp = load_once(valp);
	}
	return 0;
}

struct uminmax { const unsigned int *min, *max; };

int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, const void *data)
{
	const uminmax *p = static_cast<const uminmax *>(data);
	unsigned int tmp;
	int ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((p->min && *p->min > tmp) || (p->max && *p->max < tmp))
			return -ERANGE;
		store_once(valp, tmp);
	}
	return 0;
}

int do_proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			      unsigned long convmul, unsigned long convdiv)
{
	unsigned long *i = static_cast<unsigned long *>(table->data);
	const unsigned long *min = static_cast<const unsigned long *>(table->extra1);
	const unsigned long *max = static_cast<const unsigned long *>(table->extra2);
	size_t left = *lenp;
	char *p = static_cast<char *>(buffer);
	int err = 0;
	if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	size_t vleft = table->maxlen / sizeof(unsigned long), n = 0;
	if (write) {
		if (sysctl_first_position_check(table, ppos, lenp))
			return 0;
		if (left > 4095)
			left = 4095;
	}
	for (; left && vleft--; i++, n++) {
		unsigned long val;
		if (write) {
			bool neg;
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = sysctl_number_read(&p, &left, &val, &neg, int_separators, sizeof(int_separators), nullptr);
			if (err || neg) {
				err = -EINVAL;
				break;
			}
			val = (unsigned long)div_u64((u64)val * convmul, convdiv);
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			store_once(i, val);
		} else {
			val = (unsigned long)div_u64((u64)convdiv * load_once(i), convmul);
			if (n)
				proc_put_char(&p, &left, '\t');
			proc_put_long(&p, &left, val, false);
		}
	}
	if (!write && n && left && !err)
		proc_put_char(&p, &left, '\n');
	if (write && !err)
		proc_skip_spaces(&p, &left);
	if (write && n == 0)
		return err ? err : -EINVAL;
	*lenp -= left;
	*ppos += *lenp;
	return err;
}
} // namespace

int proc_dostring(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char *data = static_cast<char *>(table->data);
	size_t maxlen = table->maxlen;
	if (write && *ppos && sysctl_writes_strict == SYSCTL_WRITES_WARN)
		sysctl_first_position_check(table, ppos, lenp);
	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		size_t len = 0;
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			len = strnlen(data, maxlen - 1);
			if (*ppos > (loff_t)len)
				return 0;
			len = (size_t)*ppos;
		} else {
			*ppos = 0;
		}
		*ppos += *lenp;
		const char *p = static_cast<const char *>(buffer);
		while (len < maxlen - 1 && p < static_cast<const char *>(buffer) + *lenp) {
			char c = *p++;
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		size_t len = strnlen(data, maxlen);
		if (*ppos > (loff_t)len) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= (size_t)*ppos;
		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp) {
			static_cast<char *>(buffer)[len] = '\n';
			len++;
		}
		*lenp = len;
		*ppos += len;
	}
	return 0;
}

int proc_dointvec(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_conv, nullptr);
}

int proc_dobool(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	bool *data = static_cast<bool *>(table->data);
	if (table->maxlen != sizeof(bool))
		return -EINVAL;
	int tmp = load_once(data);
	ctl_table t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(int);
	int res = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (res)
		return res;
	if (write)
		store_once(data, tmp != 0);
	return 0;
}

int proc_dointvec_minmax(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	minmax param = { static_cast<const int *>(t->extra1), static_cast<const int *>(t->extra2) };
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_minmax_conv, &param);
}

int proc_douintvec(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_douintvec(t, w, b, l, p, do_proc_douintvec_conv, nullptr);
}

int proc_douintvec_minmax(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	uminmax param = { static_cast<const unsigned int *>(t->extra1), static_cast<const unsigned int *>(t->extra2) };
	int ret = do_proc_douintvec(t, w, b, l, p, do_proc_douintvec_minmax_conv, &param);
	return ret == -ERANGE ? -EINVAL : ret;
}

namespace {
struct uint_conv_ctx {
	int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, const ctl_table *table);
	const ctl_table *table;
};

int uint_conv_adapter(unsigned long *l, unsigned int *v, int w, const void *d)
{
	const uint_conv_ctx *c = static_cast<const uint_conv_ctx *>(d);
	return c->conv(l, v, w, c->table);
}
} // namespace

int sysctl_uint_with_conv(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			  int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, const ctl_table *table))
{
	uint_conv_ctx ctx = { conv, table };
	int ret = do_proc_douintvec(table, write, buffer, lenp, ppos, uint_conv_adapter, &ctx);
	return ret == -ERANGE ? -EINVAL : ret;
}

int proc_dou8vec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned int min = 0, max = 255, val;
	u8 *data = static_cast<u8 *>(table->data);
	if (table->maxlen != sizeof(u8))
		return -EINVAL;
	if (table->extra1) {
		min = *static_cast<const unsigned int *>(table->extra1);
		if (min > 255)
			return -EINVAL;
	}
	if (table->extra2) {
		max = *static_cast<const unsigned int *>(table->extra2);
		if (max > 255)
			return -EINVAL;
	}
	uminmax param = { &min, &max };
	ctl_table t = *table;
	val = load_once(data);
	t.data = &val;
	t.maxlen = sizeof(val);
	int res = do_proc_douintvec(&t, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res)
		return res == -ERANGE ? -EINVAL : res;
	if (write)
		store_once(data, (u8)val);
	return 0;
}

int proc_dointvec_jiffies(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_jiffies_conv, nullptr);
}

int proc_dointvec_userhz_jiffies(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_userhz_jiffies_conv, nullptr);
}

int proc_dointvec_ms_jiffies(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

int sysctl_int_ms_jiffies_minmax(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	minmax param = { static_cast<const int *>(t->extra1), static_cast<const int *>(t->extra2) };
	return do_proc_dointvec(t, w, b, l, p, do_proc_dointvec_ms_jiffies_minmax_conv, &param);
}

int proc_doulongvec_minmax(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_doulongvec_minmax(t, w, b, l, p, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(const ctl_table *t, int w, void *b, size_t *l, loff_t *p)
{
	return do_proc_doulongvec_minmax(t, w, b, l, p, HZ_, 1000);
}

int proc_do_large_bitmap(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = 0;
	size_t left = *lenp;
	unsigned long bitmap_len = table->maxlen;
	unsigned long *bitmap = *static_cast<unsigned long **>(table->data);
	char *p = static_cast<char *>(buffer);
	const unsigned long bits_per_long = 8 * sizeof(unsigned long);
	size_t words = (bitmap_len + bits_per_long - 1) / bits_per_long;
	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		bool skipped = false;
		if (left > 4095) {
			left = 4095;
			skipped = true;
		}
		unsigned long *tmp = static_cast<unsigned long *>(kzalloc(words * sizeof(long), GFP_KERNEL));
		if (!tmp)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			size_t saved_left;
			char c = 0;	// no separator after the last number
			saved_left = left;
			err = sysctl_number_read(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			// A number cut at the end of this chunk is read next time.
			if (left <= 1 && skipped) {
				left = saved_left;
				break;
			}
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				p++;
				left--;
			}
			if (c == '-') {
				err = sysctl_number_read(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (left == 0 && skipped) {
					left = saved_left;
					break;
				}
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}
			for (unsigned long b = val_a; b <= val_b; b++)
				tmp[b / bits_per_long] |= 1ul << (b % bits_per_long);
			proc_skip_char(&p, &left, '\n');
		}
		if (!err) {
			if (*ppos)
				for (size_t w = 0; w < words; w++)
					bitmap[w] |= tmp[w];
			else
				memcpy(bitmap, tmp, words * sizeof(long));
			*lenp -= left;
			*ppos += *lenp;
		}
		kfree(tmp);
		return err;
	}
	bool first = true;
	unsigned long bit = 0;
	auto test = [&](unsigned long b) { return bitmap[b / bits_per_long] & (1ul << (b % bits_per_long)); };
	while (left) {
		while (bit < bitmap_len && !test(bit))
			bit++;
		if (bit >= bitmap_len)
			break;
		unsigned long end = bit;
		while (end + 1 < bitmap_len && test(end + 1))
			end++;
		if (!first)
			proc_put_char(&p, &left, ',');
		proc_put_long(&p, &left, bit, false);
		if (left && end != bit) {
			proc_put_char(&p, &left, '-');
			proc_put_long(&p, &left, end, false);
		}
		first = false;
		bit = end + 1;
	}
	proc_put_char(&p, &left, '\n');
	*lenp -= left;
	*ppos += *lenp;
	return 0;
}

int proc_taint(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !admin())
		return -EPERM;
	unsigned long tmptaint = get_taint();
	ctl_table t = *table;
	t.data = &tmptaint;
	t.maxlen = sizeof(tmptaint);
	t.extra1 = t.extra2 = nullptr;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		if (panic_on_taint_nousertaint_get() && (tmptaint & panic_on_taint_get()))
			return -EINVAL;
		for (int i = 0; i < TAINT_FLAGS_COUNT; i++)
			if ((1ul << i) & tmptaint)
				add_taint(i, LOCKDEP_STILL_OK);
	}
	return err;
}
} // namespace vorix
