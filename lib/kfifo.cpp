// The fifo engine behind the typed wrappers: element and record queues,
// user-memory transfers and scatter-gather descriptions of the free or
// filled space.
//
// Positions are published with a release store after the copy and read
// with an acquire load before it, so one producer and one consumer need no
// lock. A span of the ring is at most two pieces: to the end of the buffer,
// then from its start.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kfifo.h>
#include <vorix/mm_lite.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
inline unsigned int min_u(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int rounddown_pow_of_two(unsigned int n) { return n ? 1U << (31 - __builtin_clz(n)) : 0; }
inline unsigned int load_acq(const unsigned int *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void store_rel(unsigned int *p, unsigned int v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Space as seen by the producer (out_pos is the consumer's) and filled
// elements as seen by the consumer.
inline unsigned int unused(kfifo *f) { return f->mask + 1 - (f->in_pos - load_acq(&f->out_pos)); }
inline unsigned int used(kfifo *f) { return load_acq(&f->in_pos) - f->out_pos; }

void copy_in(kfifo *f, const void *src, unsigned int len, unsigned int off)
{
	unsigned int size = f->mask + 1, esize = f->elem_size;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min_u(len, size - off);
	__builtin_memcpy((char *)f->data + off, src, l);
	__builtin_memcpy(f->data, (const char *)src + l, len - l);
}

void copy_out(kfifo *f, void *dst, unsigned int len, unsigned int off)
{
	unsigned int size = f->mask + 1, esize = f->elem_size;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min_u(len, size - off);
	__builtin_memcpy(dst, (char *)f->data + off, l);
	__builtin_memcpy((char *)dst + l, f->data, len - l);
}

// Elements NOT copied, or 0.
unsigned long copy_user(kfifo *f, void *user, unsigned int len, unsigned int off, bool from_user)
{
	unsigned int size = f->mask + 1, esize = f->elem_size;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min_u(len, size - off);
	char *buf = (char *)f->data;
	unsigned long ret = from_user ? _copy_from_user(buf + off, user, l) : _copy_to_user(user, buf + off, l);
	if (unlikely(ret))
		return (ret + len - l + esize - 1) / esize;
	ret = from_user ? _copy_from_user(buf, (char *)user + l, len - l)
			: _copy_to_user((char *)user + l, buf, len - l);
	if (unlikely(ret))
		return (ret + esize - 1) / esize;
	return 0;
}

unsigned int peek_n(kfifo *f, size_t recsize)
{
	unsigned int mask = f->mask;
	unsigned int l = ((unsigned char *)f->data)[f->out_pos & mask];
	if (recsize == 2)
		l |= ((unsigned char *)f->data)[(f->out_pos + 1) & mask] << 8;
	return l;
}

void poke_n(kfifo *f, unsigned int n, size_t recsize)
{
	unsigned int mask = f->mask;
	unsigned char *data = (unsigned char *)f->data;
	data[f->in_pos & mask] = (unsigned char)n;
	if (recsize > 1)
		data[(f->in_pos + 1) & mask] = (unsigned char)(n >> 8);
}

// Whether a whole record is at out_pos: header present, and a length that
// fits in what is filled (the fifo may have been handed junk).
bool record_ready(kfifo *f, size_t recsize, unsigned int *len)
{
	unsigned int filled = used(f);
	if (filled < recsize)
		return false;
	*len = peek_n(f, recsize);
	return *len <= filled - recsize;
}
} // namespace

int __kfifo_init(kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size = esize ? (unsigned int)(size / esize) : 0;
	size = rounddown_pow_of_two(size);
	fifo->in_pos = 0;
	fifo->out_pos = 0;
	fifo->elem_size = (unsigned int)esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

int __kfifo_alloc(kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp)
{
	fifo->in_pos = 0;
	fifo->out_pos = 0;
	fifo->elem_size = (unsigned int)esize;
	if (size < 2 || size > 0x80000000u) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	size = 1U << (32 - __builtin_clz(size - 1));
	unsigned int bytes;
	if (__builtin_mul_overflow(size, (unsigned int)esize, &bytes)) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->data = kmalloc(bytes, gfp);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(kfifo *fifo)
{
	kfree(fifo->data);
	*fifo = {};
}

unsigned int __kfifo_in(kfifo *fifo, const void *buf, unsigned int len)
{
	len = min_u(len, unused(fifo));
	copy_in(fifo, buf, len, fifo->in_pos);
	store_rel(&fifo->in_pos, fifo->in_pos + len);
	return len;
}

unsigned int __kfifo_out_peek(kfifo *fifo, void *buf, unsigned int len)
{
	len = min_u(len, used(fifo));
	copy_out(fifo, buf, len, fifo->out_pos);
	return len;
}

unsigned int __kfifo_out(kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	store_rel(&fifo->out_pos, fifo->out_pos + len);
	return len;
}

int __kfifo_from_user(kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied)
{
	unsigned int esize = fifo->elem_size;
	if (esize != 1)
		len /= esize;
	unsigned int n = (unsigned int)(len < unused(fifo) ? len : unused(fifo));
	unsigned long ret = copy_user(fifo, const_cast<void *>(from), n, fifo->in_pos, true);
	int err = 0;
	if (unlikely(ret)) {
		n -= (unsigned int)ret;
		err = -EFAULT;
	}
	store_rel(&fifo->in_pos, fifo->in_pos + n);
	*copied = n * esize;
	return err;
}

int __kfifo_to_user(kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied)
{
	unsigned int esize = fifo->elem_size;
	if (esize != 1)
		len /= esize;
	unsigned int n = (unsigned int)(len < used(fifo) ? len : used(fifo));
	unsigned long ret = copy_user(fifo, to, n, fifo->out_pos, false);
	int err = 0;
	if (unlikely(ret)) {
		n -= (unsigned int)ret;
		err = -EFAULT;
	}
	store_rel(&fifo->out_pos, fifo->out_pos + n);
	*copied = n * esize;
	return err;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int __kfifo_in_r(kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	// A length the header cannot hold would write a wrong header.
	if (len > __kfifo_max_r(len, recsize) || len + recsize > unused(fifo))
		return 0;
	poke_n(fifo, len, recsize);
	copy_in(fifo, buf, len, fifo->in_pos + (unsigned int)recsize);
	store_rel(&fifo->in_pos, fifo->in_pos + len + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_len_r(kfifo *fifo, size_t recsize)
{
	unsigned int len;
	return record_ready(fifo, recsize, &len) ? len : 0;
}

void __kfifo_skip_r(kfifo *fifo, size_t recsize)
{
	unsigned int len;
	if (record_ready(fifo, recsize, &len))
		store_rel(&fifo->out_pos, fifo->out_pos + len + (unsigned int)recsize);
}

unsigned int __kfifo_out_peek_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (!record_ready(fifo, recsize, &n))
		return 0;
	len = min_u(len, n);
	copy_out(fifo, buf, len, fifo->out_pos + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_out_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (!record_ready(fifo, recsize, &n))
		return 0;
	len = min_u(len, n);
	copy_out(fifo, buf, len, fifo->out_pos + (unsigned int)recsize);
	store_rel(&fifo->out_pos, fifo->out_pos + n + (unsigned int)recsize);
	return len;
}

int __kfifo_from_user_r(kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied,
			size_t recsize)
{
	len = __kfifo_max_r(len > 0xFFFFFFFFUL ? 0xFFFFFFFFU : (unsigned int)len, recsize);
	if (len + recsize > unused(fifo)) {
		*copied = 0;
		return 0;
	}
	poke_n(fifo, (unsigned int)len, recsize);
	if (copy_user(fifo, const_cast<void *>(from), (unsigned int)len, fifo->in_pos + (unsigned int)recsize,
		      true)) {
		*copied = 0;
		return -EFAULT;
	}
	store_rel(&fifo->in_pos, fifo->in_pos + (unsigned int)len + (unsigned int)recsize);
	*copied = (unsigned int)len;
	return 0;
}

int __kfifo_to_user_r(kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied, size_t recsize)
{
	unsigned int n;
	if (!record_ready(fifo, recsize, &n)) {
		*copied = 0;
		return 0;
	}
	unsigned int l = len < n ? (unsigned int)len : n;
	if (copy_user(fifo, to, l, fifo->out_pos + (unsigned int)recsize, false)) {
		*copied = 0;
		return -EFAULT;
	}
	store_rel(&fifo->out_pos, fifo->out_pos + n + (unsigned int)recsize);
	*copied = l;
	return 0;
}

// Scatter-gather descriptions.

namespace {
unsigned int setup_sgl_buf(scatterlist *sgl, void *buf, int nents, unsigned int len)
{
	if (!nents || !len)
		return 0;
	unsigned int n = 0;
	unsigned long a = (unsigned long)buf;
	page *pg = kaddr_page(buf);
	unsigned int off = (unsigned int)(a & (PAGE_SIZE - 1));
	unsigned int l = 0; // bytes of the open entry
	// An entry is closed wherever the next page is not the next frame.
	while (len - l > PAGE_SIZE - ((off + l) & (PAGE_SIZE - 1))) {
		l += PAGE_SIZE - ((off + l) & (PAGE_SIZE - 1));
		page *next = kaddr_page((void *)(a + l));
		if (next != pg + ((off + l) >> PAGE_SHIFT)) {
			sg_set_page(sgl, pg, l, off);
			sgl = sg_next(sgl);
			if (++n == (unsigned int)nents || !sgl)
				return n;
			a += l;
			len -= l;
			pg = next;
			off = 0;
			l = 0;
		}
	}
	sg_set_page(sgl, pg, len, off);
	return n + 1;
}

unsigned int setup_sgl(kfifo *f, scatterlist *sgl, int nents, unsigned int len, unsigned int off)
{
	unsigned int size = f->mask + 1, esize = f->elem_size;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min_u(len, size - off);
	unsigned int n = setup_sgl_buf(sgl, (char *)f->data + off, nents, l);
	if (n < (unsigned int)nents && len - l) {
		scatterlist *rest = sgl;
		for (unsigned int k = 0; k < n && rest; k++)
			rest = sg_next(rest);
		if (rest)
			n += setup_sgl_buf(rest, f->data, nents - (int)n, len - l);
	}
	return n;
}
} // namespace

unsigned int __kfifo_dma_in_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len)
{
	len = min_u(len, unused(fifo));
	return setup_sgl(fifo, sgl, nents, len, fifo->in_pos);
}

unsigned int __kfifo_dma_out_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len)
{
	len = min_u(len, used(fifo));
	return setup_sgl(fifo, sgl, nents, len, fifo->out_pos);
}

unsigned int __kfifo_dma_in_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in_pos + (unsigned int)recsize);
}

unsigned int __kfifo_dma_out_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > used(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out_pos + (unsigned int)recsize);
}

void __kfifo_dma_in_finish_r(kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > unused(fifo))
		return; // no room: the transfer cannot have filled it
	poke_n(fifo, len, recsize);
	store_rel(&fifo->in_pos, fifo->in_pos + len + (unsigned int)recsize);
}

void __kfifo_dma_out_finish_r(kfifo *fifo, size_t recsize) { __kfifo_skip_r(fifo, recsize); }
} // namespace vorix
