// The kernel log's record ring (see printk_ringbuffer.h).
//
// Descriptor ids count modulo 2^30 and live in the low bits of state_var,
// the state in the top two bits. Logical text positions count bytes modulo
// 2^32: the low size_bits index the array, the rest count its wraps. A
// block is a 32-bit descriptor id followed by the text; it never straddles
// the array's end (it restarts at index 0 and its begin stays in the old
// wrap). Odd positions mark records without data: 1/1 lost, 3/3 empty.
#include "printk_ringbuffer.h"
#include <vorix/irqflags.h>
#include <vorix/errno.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr unsigned int DESC_SV_BITS = 32;
constexpr unsigned int DESC_FLAGS_SHIFT = DESC_SV_BITS - 2;
constexpr unsigned long DESC_ID_MASK = (1ul << DESC_FLAGS_SHIFT) - 1;
constexpr unsigned long FAILED_LPOS = 1;
constexpr unsigned long NO_LPOS = 3;

struct prb_data_block {
	unsigned long id;
	char data[];
};

unsigned long desc_sv(unsigned long id, desc_state state) { return ((unsigned long)state << DESC_FLAGS_SHIFT) | (id & DESC_ID_MASK); }
unsigned long desc_id(unsigned long sv) { return sv & DESC_ID_MASK; }
desc_state desc_state_of(unsigned long sv) { return (desc_state)(sv >> DESC_FLAGS_SHIFT); }

unsigned long desc_count(const prb_desc_ring *r) { return 1ul << r->count_bits; }
unsigned long desc_index(const prb_desc_ring *r, u64 n) { return (unsigned long)n & (desc_count(r) - 1); }
prb_desc *to_desc(prb_desc_ring *r, u64 n) { return &r->descs[desc_index(r, n)]; }
printk_info *to_info(prb_desc_ring *r, u64 n) { return &r->infos[desc_index(r, n)]; }

unsigned long data_size(const prb_data_ring *d) { return 1ul << d->size_bits; }
unsigned long data_index(const prb_data_ring *d, unsigned long lpos) { return lpos & (data_size(d) - 1); }
unsigned long data_wraps(const prb_data_ring *d, unsigned long lpos) { return lpos >> d->size_bits; }
unsigned long data_wrap_start(const prb_data_ring *d, unsigned long lpos) { return lpos & ~(data_size(d) - 1); }
prb_data_block *to_block(prb_data_ring *d, unsigned long lpos) { return (prb_data_block *)(d->data + data_index(d, lpos)); }
bool lpos_dataless(unsigned long lpos) { return lpos & 1; }
bool blk_dataless(const prb_data_blk_lpos *b) { return lpos_dataless(b->begin) && lpos_dataless(b->next); }

unsigned long atomic_read(const unsigned long *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
void atomic_set(unsigned long *p, unsigned long v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
bool atomic_cmpxchg(unsigned long *p, unsigned long *old, unsigned long v)
{
	return __atomic_compare_exchange_n(p, old, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
void full_barrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

void prb_warn(const char *what)
{
	static bool warned;
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "printk ring: %s\n", what);
	}
}

unsigned int to_blk_size(unsigned int size)
{
	return (size + sizeof(prb_data_block) + 3) & ~3u;
}

// A text that can never fit is refused before anything is touched.
bool data_check_size(const prb_data_ring *d, unsigned int size)
{
	if (!size)
		return true;
	return to_blk_size(size) <= data_size(d) - sizeof(prb_data_block);
}

// Reads a descriptor's state and, for a state that has them, its block,
// sequence number and caller; the state is re-read after the copy.
desc_state desc_read(prb_desc_ring *r, unsigned long id, prb_desc *out, u64 *seq, u32 *caller_id)
{
	prb_desc *d = to_desc(r, id);
	printk_info *info = to_info(r, id);
	unsigned long sv = atomic_read(&d->state_var);
	desc_state st = desc_id(sv) == id ? desc_state_of(sv) : desc_miss;
	if (st != desc_miss && st != desc_reserved) {
		out->text_blk_lpos = d->text_blk_lpos;
		if (seq)
			*seq = info->seq;
		if (caller_id)
			*caller_id = info->caller_id;
		full_barrier();
		sv = atomic_read(&d->state_var);
		st = desc_id(sv) == id ? desc_state_of(sv) : desc_miss;
	}
	out->state_var = sv;
	return st;
}

void desc_make_final(prb_desc_ring *r, unsigned long id)
{
	unsigned long old = desc_sv(id, desc_committed);
	if (atomic_cmpxchg(&to_desc(r, id)->state_var, &old, desc_sv(id, desc_finalized)))
		atomic_set(&r->last_finalized_id, id);
}

// Marks the blocks from begin up to end reusable, walking the data ring;
// fails when a block belongs to a record still being written.
bool data_make_reusable(printk_ringbuffer *rb, unsigned long begin, unsigned long end, unsigned long *out)
{
	prb_data_ring *dr = &rb->text_data_ring;
	prb_desc_ring *r = &rb->desc_ring;
	while (end - begin - 1 < data_size(dr)) {
		unsigned long id = to_block(dr, begin)->id;
		prb_desc desc;
		switch (desc_read(r, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized: {
			if (desc.text_blk_lpos.begin != begin)
				return false;
			unsigned long old = desc_sv(id, desc_finalized);
			atomic_cmpxchg(&to_desc(r, id)->state_var, &old, desc_sv(id, desc_reusable));
			break;
		}
		case desc_reusable:
			if (desc.text_blk_lpos.begin != begin)
				return false;
			break;
		}
		begin = desc.text_blk_lpos.next;
	}
	*out = begin;
	return true;
}

// Moves the data tail up to lpos, recycling finalized records on the way.
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *dr = &rb->text_data_ring;
	if (lpos_dataless(lpos))
		return true;
	unsigned long tail = atomic_read(&dr->tail_lpos);
	while (lpos - tail - 1 < data_size(dr)) {
		unsigned long next;
		if (!data_make_reusable(rb, tail, lpos, &next)) {
			full_barrier();
			unsigned long now = atomic_read(&dr->tail_lpos);
			if (now == tail)
				return false;
			tail = now;
			continue;
		}
		atomic_cmpxchg(&dr->tail_lpos, &tail, next);
		tail = atomic_read(&dr->tail_lpos);
	}
	return true;
}

bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *r = &rb->desc_ring;
	prb_desc desc;
	switch (desc_read(r, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		return desc_id(atomic_read(&r->tail_id)) != tail_id;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized: {
		unsigned long old = desc_sv(tail_id, desc_finalized);
		atomic_cmpxchg(&to_desc(r, tail_id)->state_var, &old, desc_sv(tail_id, desc_reusable));
		break;
	}
	case desc_reusable:
		break;
	}
	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;
	unsigned long next_id = (tail_id + 1) & DESC_ID_MASK;
	desc_state st = desc_read(r, next_id, &desc, nullptr, nullptr);
	if (st == desc_finalized || st == desc_reusable) {
		unsigned long old = tail_id;
		atomic_cmpxchg(&r->tail_id, &old, next_id);
		return true;
	}
	full_barrier();
	return atomic_read(&r->tail_id) != tail_id;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *r = &rb->desc_ring;
	unsigned long head = atomic_read(&r->head_id), id;
	do {
		id = (head + 1) & DESC_ID_MASK;
		unsigned long prev_wrap = (id - desc_count(r)) & DESC_ID_MASK;
		if (prev_wrap == atomic_read(&r->tail_id) && !desc_push_tail(rb, prev_wrap))
			return false;
	} while (!atomic_cmpxchg(&r->head_id, &head, id));

	prb_desc *d = to_desc(r, id);
	unsigned long prev_wrap = (id - desc_count(r)) & DESC_ID_MASK;
	unsigned long prev = atomic_read(&d->state_var);
	if (prev && prev != desc_sv(prev_wrap, desc_reusable)) {
		prb_warn("reused descriptor not reusable");
		return false;
	}
	if (!atomic_cmpxchg(&d->state_var, &prev, desc_sv(id, desc_reserved))) {
		prb_warn("descriptor changed while reserving");
		return false;
	}
	*id_out = id;
	return true;
}

unsigned long get_next_lpos(const prb_data_ring *d, unsigned long begin, unsigned int size)
{
	unsigned long next = begin + size;
	if (data_wraps(d, begin) == data_wraps(d, next))
		return next;
	return data_wrap_start(d, next) + size;
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk, unsigned long id)
{
	prb_data_ring *d = &rb->text_data_ring;
	if (!size) {
		blk->begin = blk->next = NO_LPOS;
		return d->data;
	}
	size = to_blk_size(size);
	unsigned long begin = atomic_read(&d->head_lpos), next;
	do {
		next = get_next_lpos(d, begin, size);
		if (!data_push_tail(rb, next - data_size(d))) {
			blk->begin = blk->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!atomic_cmpxchg(&d->head_lpos, &begin, next));
	prb_data_block *b = to_block(d, begin);
	b->id = id;
	if (data_wraps(d, begin) != data_wraps(d, next)) {
		b = to_block(d, 0);
		b->id = id;
	}
	blk->begin = begin;
	blk->next = next;
	return b->data;
}

const char *get_data(prb_data_ring *d, const prb_data_blk_lpos *blk, unsigned int *size)
{
	if (blk->begin == NO_LPOS && blk->next == NO_LPOS) {
		*size = 0;
		return "";
	}
	if (blk_dataless(blk))
		return nullptr;
	prb_data_block *db;
	unsigned long len;
	if (data_wraps(d, blk->begin) == data_wraps(d, blk->next) && blk->begin < blk->next) {
		db = to_block(d, blk->begin);
		len = blk->next - blk->begin;
	} else if (data_wraps(d, blk->begin + data_size(d)) == data_wraps(d, blk->next)) {
		db = to_block(d, 0);
		len = data_index(d, blk->next);
	} else {
		prb_warn("illegal block description");
		return nullptr;
	}
	if (len < sizeof(db->id) || (blk->begin & 3) || (blk->next & 3)) {
		prb_warn("misaligned or short block");
		return nullptr;
	}
	*size = len - sizeof(db->id);
	return db->data;
}

// Grows the newest block in place (or moves it to the array's start when
// the larger block would cross the end).
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk, unsigned long id)
{
	prb_data_ring *d = &rb->text_data_ring;
	unsigned long head = atomic_read(&d->head_lpos);
	if (head != blk->next)
		return nullptr;
	bool wrapped = data_wraps(d, blk->begin) != data_wraps(d, blk->next);
	size = to_blk_size(size);
	unsigned long next = get_next_lpos(d, blk->begin, size);
	if ((long)(next - head) <= 0) {
		unsigned int n;
		return const_cast<char *>(get_data(d, blk, &n));
	}
	if (!data_push_tail(rb, next - data_size(d)))
		return nullptr;
	if (!atomic_cmpxchg(&d->head_lpos, &head, next))
		return nullptr;
	prb_data_block *b = to_block(d, blk->begin);
	if (data_wraps(d, blk->begin) != data_wraps(d, next)) {
		prb_data_block *old = b;
		b = to_block(d, 0);
		b->id = id;
		if (!wrapped)
			memmove(b->data, old->data, blk->next - blk->begin - sizeof(b->id));
	}
	blk->next = next;
	return b->data;
}

unsigned int space_used(const prb_data_ring *d, const prb_data_blk_lpos *blk)
{
	if (blk_dataless(blk))
		return 0;
	if (data_wraps(d, blk->begin) == data_wraps(d, blk->next))
		return data_index(d, blk->next) - data_index(d, blk->begin);
	return data_index(d, blk->next) + data_size(d) - data_index(d, blk->begin);
}

void prb_commit_state(prb_reservation *e, desc_state state)
{
	prb_desc_ring *r = &e->rb->desc_ring;
	prb_desc *d = to_desc(r, e->id);
	unsigned long old = desc_sv(e->id, desc_reserved);
	if (!atomic_cmpxchg(&d->state_var, &old, desc_sv(e->id, state)))
		prb_warn("commit found the wrong state");
	local_irq_restore(e->irqflags);
	if (state == desc_committed) {
		if (atomic_read(&r->head_id) != e->id)
			desc_make_final(r, e->id);
	} else {
		atomic_set(&r->last_finalized_id, e->id);
	}
}

// A finalized (or reusable) descriptor carrying seq: 0; else -EINVAL for
// "no such record" or -ENOENT for "record lost".
int desc_read_finalized_seq(prb_desc_ring *r, unsigned long id, u64 seq, prb_desc *out)
{
	u64 s = 0;
	desc_state st = desc_read(r, id, out, &s, nullptr);
	if (st == desc_miss || st == desc_reserved || st == desc_committed || s != seq)
		return -EINVAL;
	if (st == desc_reusable || (out->text_blk_lpos.begin == FAILED_LPOS && out->text_blk_lpos.next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, prb_record_view *r, unsigned int *line_count)
{
	prb_desc_ring *dr = &rb->desc_ring;
	printk_info *info = to_info(dr, seq);
	prb_desc *rd = to_desc(dr, seq);
	unsigned long id = desc_id(atomic_read(&rd->state_var));
	prb_desc desc;
	int err = desc_read_finalized_seq(dr, id, seq, &desc);
	if (err)
		return err;
	u16 text_len = info->text_len;
	if (r && r->info)
		memcpy(r->info, info, sizeof(*info));
	char *buf = r ? r->text_buf : nullptr;
	unsigned int buf_size = r ? r->text_buf_size : 0;
	if ((buf && buf_size) || line_count) {
		unsigned int size;
		const char *data = get_data(&rb->text_data_ring, &desc.text_blk_lpos, &size);
		if (!data || size < text_len)
			return -ENOENT;
		if (line_count) {
			unsigned int lines = 1;
			for (unsigned int i = 0; i < text_len; i++)
				lines += data[i] == '\n';
			*line_count = lines;
		}
		if (buf && buf_size)
			memcpy(buf, data, text_len < buf_size ? text_len : buf_size);
	}
	return desc_read_finalized_seq(dr, id, seq, &desc);
}

bool read_valid(printk_ringbuffer *rb, u64 *seq, prb_record_view *r, unsigned int *line_count)
{
	int err;
	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail = prb_oldest_seq(rb);
		if (*seq < tail)
			*seq = tail;
		else if (err == -ENOENT)
			(*seq)++;
		else
			return false;
	}
	return true;
}
} // namespace

void prb_setup(printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_bits, prb_desc *descs,
	       unsigned int desc_bits, printk_info *infos)
{
	unsigned long count = 1ul << desc_bits;
	memset(descs, 0, count * sizeof(*descs));
	memset(infos, 0, count * sizeof(*infos));
	unsigned long id0 = (0ul - count - 1) & DESC_ID_MASK;
	rb->desc_ring.count_bits = desc_bits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	rb->desc_ring.head_id = rb->desc_ring.tail_id = rb->desc_ring.last_finalized_id = id0;
	rb->text_data_ring.size_bits = text_buf_bits;
	rb->text_data_ring.data = text_buf;
	rb->text_data_ring.head_lpos = rb->text_data_ring.tail_lpos = 0ul - (1ul << text_buf_bits);
	rb->fail = 0;
	descs[count - 1].state_var = desc_sv(id0, desc_reusable);
	descs[count - 1].text_blk_lpos.begin = descs[count - 1].text_blk_lpos.next = FAILED_LPOS;
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}

bool prb_record_reserve(prb_reservation *e, printk_ringbuffer *rb, prb_record_view *r)
{
	prb_desc_ring *dr = &rb->desc_ring;
	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;
	local_irq_save(e->irqflags);
	unsigned long id;
	if (!desc_reserve(rb, &id)) {
		local_irq_restore(e->irqflags);
		goto fail;
	}
	{
		prb_desc *d = to_desc(dr, id);
		printk_info *info = to_info(dr, id);
		u64 seq = info->seq;
		memset(info, 0, sizeof(*info));
		e->rb = rb;
		e->id = id;
		if (seq == 0 && desc_index(dr, id) != 0)
			info->seq = desc_index(dr, id);
		else
			info->seq = seq + desc_count(dr);
		if (info->seq > 0)
			desc_make_final(dr, (id - 1) & DESC_ID_MASK);
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			prb_commit_state(e, desc_committed);
			__atomic_fetch_add(&rb->fail, 1, __ATOMIC_SEQ_CST);
			r->info = nullptr;
			r->text_buf_size = 0;
			return false;
		}
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
		return true;
	}
fail:
	__atomic_fetch_add(&rb->fail, 1, __ATOMIC_SEQ_CST);
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

bool prb_record_reopen(prb_reservation *e, printk_ringbuffer *rb, prb_record_view *r, u32 caller_id,
		       unsigned int max_size)
{
	prb_desc_ring *dr = &rb->desc_ring;
	local_irq_save(e->irqflags);
	unsigned long id = atomic_read(&dr->head_id);
	prb_desc desc;
	u32 cid = 0;
	if (desc_read(dr, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id) {
		local_irq_restore(e->irqflags);
		goto out_clear;
	}
	{
		unsigned long old = desc_sv(id, desc_committed);
		if (!atomic_cmpxchg(&to_desc(dr, id)->state_var, &old, desc_sv(id, desc_reserved))) {
			local_irq_restore(e->irqflags);
			goto out_clear;
		}
	}
	e->rb = rb;
	e->id = id;
	{
		prb_desc *d = to_desc(dr, id);
		printk_info *info = to_info(dr, id);
		if (info->caller_id != caller_id)
			goto fail;
		if (blk_dataless(&d->text_blk_lpos)) {
			if (info->text_len) {
				printk(KERN_WARNING "wrong text_len value (%hu, expecting 0)\n", info->text_len);
				info->text_len = 0;
			}
			if (!data_check_size(&rb->text_data_ring, r->text_buf_size) || r->text_buf_size > max_size)
				goto fail;
			r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		} else {
			unsigned int size;
			if (!get_data(&rb->text_data_ring, &d->text_blk_lpos, &size))
				goto fail;
			if (info->text_len > size) {
				printk(KERN_WARNING "wrong text_len value (%hu, expecting <=%u)\n", info->text_len, size);
				info->text_len = size;
			}
			r->text_buf_size += info->text_len;
			if (!data_check_size(&rb->text_data_ring, r->text_buf_size) || r->text_buf_size > max_size)
				goto fail;
			r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		}
		if (r->text_buf_size && !r->text_buf)
			goto fail;
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
		return true;
	}
fail:
	prb_commit_state(e, desc_committed);
out_clear:
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

void prb_record_commit(prb_reservation *e) { prb_commit_state(e, desc_committed); }
void prb_record_finalize(prb_reservation *e) { prb_commit_state(e, desc_finalized); }
unsigned int prb_record_space(const prb_reservation *e) { return e->text_space; }

bool prb_record_read(printk_ringbuffer *rb, u64 seq, prb_record_view *r)
{
	return read_valid(rb, &seq, r, nullptr);
}

bool prb_record_read_info(printk_ringbuffer *rb, u64 seq, printk_info *info, unsigned int *line_count)
{
	prb_record_view r;
	prb_record_view_init(&r, info, nullptr, 0);
	return read_valid(rb, &seq, &r, line_count);
}

u64 prb_oldest_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *dr = &rb->desc_ring;
	for (;;) {
		unsigned long id = atomic_read(&dr->tail_id);
		prb_desc desc;
		u64 seq = 0;
		desc_state st = desc_read(dr, id, &desc, &seq, nullptr);
		if (st == desc_finalized || st == desc_reusable || st == desc_committed)
			return seq;
		if (st == desc_reserved)
			return to_info(dr, id)->seq;
		// The tail moved under us: look again.
	}
}

u64 prb_upcoming_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *dr = &rb->desc_ring;
	unsigned long id = atomic_read(&dr->last_finalized_id);
	prb_desc desc;
	u64 seq = 0;
	desc_state st = desc_read(dr, id, &desc, &seq, nullptr);
	if (st == desc_finalized || st == desc_reusable)
		seq = seq ? seq + 1 : 0;
	else
		seq = 0;
	while (read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}
} // namespace vorix
