// Sequence files: the core that turns start/next/show/stop into reads and
// seeks of a text file, the printing helpers and the list iterators.
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/hex.h>
#include <vorix/init.h>
#include <vorix/mm_util.h>
#include <vorix/percpu.h>
#include <vorix/cpumask.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rcupdate.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>
#include <vorix/uio.h>

namespace vorix {
namespace {
kmem_cache *seq_file_cache;

// No single read or write moves more than this; a buffer beyond it could
// never be handed out.
constexpr size_t seq_max_buf = MAX_RW_BYTES;

void seq_set_overflow(seq_file *m) { m->count = m->size; }

void *seq_buf_alloc(size_t size)
{
	if (unlikely(size > seq_max_buf))
		return nullptr;
	return kvmalloc_node(size, GFP_KERNEL | __GFP_ACCOUNT, -1);
}

// Drops the overflowed record's buffer and allocates one twice as big.
int seq_grow(seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = static_cast<char *>(seq_buf_alloc(m->size));
	return m->buf ? 0 : -ENOMEM;
}

// Walks the iterator from the start to byte offset; the caller has
// zeroed index, from and count. -EAGAIN asks for a retry with the larger
// buffer this call allocated.
int traverse(seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->buf = static_cast<char *>(seq_buf_alloc(m->size = PAGE_SIZE));
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		error = PTR_ERR_OR_ZERO(p);
		if (error)
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_grow(m) ? -ENOMEM : -EAGAIN;
		}
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = offset - pos;
			m->count -= m->from;
			break;
		}
		pos += m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;
}

int traverse_retrying(seq_file *m, loff_t offset)
{
	int err;
	while ((err = traverse(m, offset)) == -EAGAIN)
		;
	return err;
}

void *single_start(seq_file *, loff_t *pos) { return *pos ? nullptr : SEQ_START_TOKEN; }
void *single_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}
void single_stop(seq_file *, void *) {}

// Writes delimiter the way every number helper does: one character with
// seq_putc, longer ones with seq_puts, none at all when empty.
void seq_put_delimiter(seq_file *m, const char *delimiter)
{
	if (!delimiter || !delimiter[0])
		return;
	if (!delimiter[1])
		seq_putc(m, delimiter[0]);
	else
		seq_puts(m, delimiter);
}

// Decimal digits of num right-aligned in at least width characters; 0
// when they do not fit in size bytes.
unsigned int put_udec(char *buf, size_t size, unsigned long long num, unsigned int width)
{
	char tmp[20];
	unsigned int n = 0;
	do {
		tmp[n++] = (char)('0' + num % 10);
		num /= 10;
	} while (num);
	unsigned int len = n > width ? n : width;
	if (len > size)
		return 0;
	unsigned int i = 0;
	for (; i < len - n; i++)
		buf[i] = ' ';
	while (n)
		buf[i++] = tmp[--n];
	return len;
}
} // namespace

static int __init seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(seq_file), 0, SLAB_ACCOUNT | SLAB_PANIC, nullptr);
	return 0;
}
fs_initcall(seq_file_init);

#ifdef __VORIX_HOST__
// Host tests have no initcalls: the first open makes the cache.
static kmem_cache *seq_cache()
{
	if (!seq_file_cache)
		seq_file_init();
	return seq_file_cache;
}
#else
static kmem_cache *seq_cache() { return seq_file_cache; }
#endif

int seq_open(filp *file, const seq_ops *op)
{
	WARN_ON(file->f_private);
	seq_file *p = static_cast<seq_file *>(kmem_cache_zalloc(seq_cache(), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	__mutex_init(&p->lock, "&p->lock", nullptr);
	p->op = op;
	p->file = file;
	file->f_private = p;
	// Positional writes make no sense on generated text.
	file->f_mode &= ~FM_PWRITE;
	return 0;
}

int seq_release(inode *, filp *file)
{
	seq_file *m = static_cast<seq_file *>(file->f_private);
	kvfree(m->buf);
	kmem_cache_free(seq_cache(), m);
	return 0;
}

int single_open(filp *file, int (*show)(seq_file *, void *), void *data)
{
	seq_ops *op = static_cast<seq_ops *>(kmalloc(sizeof(*op), GFP_KERNEL | __GFP_ACCOUNT));
	if (!op)
		return -ENOMEM;
	op->start = single_start;
	op->next = single_next;
	op->stop = single_stop;
	op->show = show;
	int res = seq_open(file, op);
	if (!res)
		static_cast<seq_file *>(file->f_private)->priv = data;
	else
		kfree(op);
	return res;
}

int single_open_size(filp *file, int (*show)(seq_file *, void *), void *data, size_t size)
{
	char *buf = static_cast<char *>(seq_buf_alloc(size));
	if (!buf)
		return -ENOMEM;
	int ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	seq_file *m = static_cast<seq_file *>(file->f_private);
	m->buf = buf;
	m->size = size;
	return 0;
}

int single_release(inode *inode, filp *file)
{
	const seq_ops *op = static_cast<seq_file *>(file->f_private)->op;
	int res = seq_release(inode, file);
	kfree(op);
	return res;
}

void *__seq_open_private(filp *f, const seq_ops *ops, int psize)
{
	void *priv = kzalloc(psize, GFP_KERNEL | __GFP_ACCOUNT);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<seq_file *>(f->f_private)->priv = priv;
	return priv;
}

int seq_open_private(filp *file, const seq_ops *ops, int psize)
{
	return __seq_open_private(file, ops, psize) ? 0 : -ENOMEM;
}

int seq_release_private(inode *inode, filp *file)
{
	seq_file *seq = static_cast<seq_file *>(file->f_private);
	kfree(seq->priv);
	seq->priv = nullptr;
	return seq_release(inode, file);
}

ssize_t seq_read_iter(kiocb *iocb, iov_iter *iter)
{
	static ratelimit_state buggy_next_rs =
		RATELIMIT_STATE_INIT(buggy_next_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	seq_file *m = static_cast<seq_file *>(iocb->ki_filp->f_private);
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	if (!iov_iter_count(iter))
		return 0;

	MutexGuard guard(&m->lock);

	// Reading from the start always restarts the iterator, even after
	// earlier reads advanced it.
	if (iocb->ki_pos == 0) {
		m->index = 0;
		m->count = 0;
	}

	if (unlikely(iocb->ki_pos != m->read_position)) {
		err = traverse_retrying(m, iocb->ki_pos);
		if (err) {
			m->read_position = 0;
			m->index = 0;
			m->count = 0;
			return err;
		}
		m->read_position = iocb->ki_pos;
	}

	if (!m->buf) {
		m->buf = static_cast<char *>(seq_buf_alloc(m->size = PAGE_SIZE));
		if (!m->buf)
			return -ENOMEM;
	}

	// Text left over from the previous read goes first.
	if (m->count) {
		n = copy_to_iter(m->buf + m->from, m->count, iter);
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count)
			goto done;
	}

	// Find the first record that shows something.
	m->from = 0;
	p = m->op->start(m, &m->index);
	while (true) {
		err = PTR_ERR_OR_ZERO(p);
		if (!p || err)
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto fill;
		// One record does not fit: start it over with twice the room.
		m->op->stop(m, p);
		if (seq_grow(m)) {
			err = -ENOMEM;
			goto done;
		}
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;

fill:
	// Add whole records while the reader still wants more.
	while (true) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			if (__ratelimit(&buggy_next_rs))
				pr_info("seq_file: buggy .next function %ps did not update position index\n",
					(void *)m->op->next);
			m->index++;
		}
		if (!p || IS_ERR(p))
			break;
		if (m->count >= iov_iter_count(iter))
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = copy_to_iter(m->buf, m->count, iter);
	copied += n;
	m->count -= n;
	m->from = n;
done:
	if (unlikely(!copied)) {
		copied = m->count ? (size_t)-EFAULT : (size_t)(ssize_t)err;
	} else {
		iocb->ki_pos += copied;
		m->read_position += copied;
	}
	return (ssize_t)copied;
}

ssize_t seq_read(filp *file, char __user *buf, size_t size, loff_t *ppos)
{
	kiocb kiocb;
	iov_iter iter;
	init_sync_kiocb(&kiocb, file);
	int err = import_ubuf(ITER_DEST, buf, size, &iter);
	if (err)
		return err;
	kiocb.ki_pos = *ppos;
	ssize_t ret = seq_read_iter(&kiocb, &iter);
	*ppos = kiocb.ki_pos;
	return ret;
}

loff_t seq_lseek(filp *file, loff_t offset, int whence)
{
	seq_file *m = static_cast<seq_file *>(file->f_private);
	MutexGuard guard(&m->lock);
	switch (whence) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0)
		return -EINVAL;
	if (offset != m->read_position) {
		int err = traverse_retrying(m, offset);
		if (err) {
			file->f_pos = 0;
			m->read_position = 0;
			m->index = 0;
			m->count = 0;
			return err;
		}
		m->read_position = offset;
	}
	file->f_pos = offset;
	return offset;
}

void seq_vprintf(seq_file *m, const char *f, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		// len == room means the NUL did not fit: overflow as well.
		if ((size_t)len < m->size - m->count) {
			m->count += len;
			return;
		}
	}
	seq_set_overflow(m);
}

int seq_printf(seq_file *m, const char *f, ...)
{
	va_list args;
	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
	return 0;
}

void seq_bprintf(seq_file *m, const char *f, const u32 *binary)
{
	if (m->count < m->size) {
		int len = bstr_printf(m->buf + m->count, m->size - m->count, f, binary);
		if ((size_t)len < m->size - m->count) {
			m->count += len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_putc(seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

void seq_puts(seq_file *m, const char *s)
{
	size_t len = strlen(s);
	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

int seq_write(seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}

void seq_pad(seq_file *m, char c)
{
	ssize_t size = (ssize_t)(m->pad_column - m->count);
	if (size > 0) {
		if (m->pad_column > m->size) {
			seq_set_overflow(m);
		} else {
			memset(m->buf + m->count, ' ', size);
			m->count += size;
		}
	}
	if (c)
		seq_putc(m, c);
}

void seq_put_udec_padded(seq_file *m, const char *delimiter, unsigned long long num, unsigned int width)
{
	if (m->count + 2 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (!width)
		width = 1;
	if (m->count + width >= m->size)
		goto overflow;
	{
		unsigned int len = put_udec(m->buf + m->count, m->size - m->count, num, width);
		if (!len)
			goto overflow;
		m->count += len;
	}
	return;
overflow:
	seq_set_overflow(m);
}

void seq_put_decimal_ull(seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_udec_padded(m, delimiter, num, 0);
}

void seq_put_decimal_ll(seq_file *m, const char *delimiter, long long num)
{
	if (m->count + 3 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (m->count + 2 >= m->size)
		goto overflow;
	{
		// The magnitude as unsigned, so the most negative value has one.
		unsigned long long mag = (unsigned long long)num;
		if (num < 0) {
			m->buf[m->count++] = '-';
			mag = -mag;
		}
		if (mag < 10) {
			m->buf[m->count++] = (char)('0' + mag);
			return;
		}
		unsigned int len = put_udec(m->buf + m->count, m->size - m->count, mag, 0);
		if (!len)
			goto overflow;
		m->count += len;
	}
	return;
overflow:
	seq_set_overflow(m);
}

void seq_put_hex_number(seq_file *m, const char *delimiter, unsigned long long v, unsigned int width)
{
	static const char hex[] = "0123456789abcdef";
	seq_put_delimiter(m, delimiter);
	unsigned int len = 1;
	for (unsigned long long t = v >> 4; t; t >>= 4)
		len++;
	if (len < width)
		len = width;
	if (m->count + len > m->size) {
		seq_set_overflow(m);
		return;
	}
	for (int i = (int)len - 1; i >= 0; i--) {
		m->buf[m->count + i] = hex[v & 0xf];
		v >>= 4;
	}
	m->count += len;
}

void seq_escape_mem(seq_file *m, const char *src, size_t len, unsigned int flags, const char *esc)
{
	BUG_ON(m->count > m->size);
	size_t size = m->size - m->count;
	int ret = string_escape_mem(src, len, m->buf + m->count, size, flags, esc);
	if ((size_t)ret < size)
		m->count += ret;
	else
		seq_set_overflow(m);
}

char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;
		if (!c)
			return s;
		if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			// The escape would overwrite source not yet read.
			break;
		} else {
			*s++ = '\\';
			*s++ = (char)('0' + ((c & 0300) >> 6));
			*s++ = (char)('0' + ((c & 070) >> 3));
			*s++ = (char)('0' + (c & 07));
		}
	}
	return nullptr;
}

void seq_hex_dump(seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len && !seq_has_overflowed(m); i += rowsize) {
		size_t linelen = len - i < (size_t)rowsize ? len - i : (size_t)rowsize;
		switch (prefix_type) {
		case 1:
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case 2:
			seq_printf(m, "%s%.8x: ", prefix_str, (unsigned int)i);
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}
		size_t size = m->size - m->count;
		int ret = hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, m->buf + m->count, size, ascii);
		if ((size_t)ret >= size) {
			seq_set_overflow(m);
			return;
		}
		m->count += ret;
		seq_putc(m, '\n');
	}
}

list_head *seq_list_start(list_head *head, loff_t pos)
{
	list_head *lh;
	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

list_head *seq_list_start_head(list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

list_head *seq_list_next(void *v, list_head *head, loff_t *ppos)
{
	list_head *lh = static_cast<list_head *>(v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}

list_head *seq_list_start_rcu(list_head *head, loff_t pos)
{
	for (list_head *lh = rcu_dereference(head->next); lh != head; lh = rcu_dereference(lh->next))
		if (pos-- == 0)
			return lh;
	return nullptr;
}

list_head *seq_list_start_head_rcu(list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start_rcu(head, pos - 1);
}

list_head *seq_list_next_rcu(void *v, list_head *head, loff_t *ppos)
{
	list_head *lh = rcu_dereference(static_cast<list_head *>(v)->next);
	++*ppos;
	return lh == head ? nullptr : lh;
}

hlist_node *seq_hlist_start(hlist_head *head, loff_t pos)
{
	for (hlist_node *node = head->first; node; node = node->next)
		if (pos-- == 0)
			return node;
	return nullptr;
}

hlist_node *seq_hlist_start_head(hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

hlist_node *seq_hlist_next(void *v, hlist_head *head, loff_t *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return static_cast<hlist_node *>(v)->next;
}

hlist_node *seq_hlist_start_rcu(hlist_head *head, loff_t pos)
{
	for (hlist_node *node = rcu_dereference(head->first); node; node = rcu_dereference(node->next))
		if (pos-- == 0)
			return node;
	return nullptr;
}

hlist_node *seq_hlist_start_head_rcu(hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start_rcu(head, pos - 1);
}

hlist_node *seq_hlist_next_rcu(void *v, hlist_head *head, loff_t *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return rcu_dereference(head->first);
	return rcu_dereference(static_cast<hlist_node *>(v)->next);
}

hlist_node *seq_hlist_start_percpu(hlist_head *head, int *cpu, loff_t pos)
{
	for (*cpu = (int)cpumask_next(-1, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		for (hlist_node *node = per_cpu_ptr(head, *cpu)->first; node; node = node->next)
			if (pos-- == 0)
				return node;
	}
	return nullptr;
}

hlist_node *seq_hlist_next_percpu(void *v, hlist_head *head, int *cpu, loff_t *pos)
{
	hlist_node *node = static_cast<hlist_node *>(v);
	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = (int)cpumask_next(*cpu, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		hlist_head *bucket = per_cpu_ptr(head, *cpu);
		if (!hlist_empty(bucket))
			return bucket->first;
	}
	return nullptr;
}
} // namespace vorix
