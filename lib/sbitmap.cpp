// Scalable bitmap.
//
// Taking a bit: search the word from the hint for a clear bit and claim it
// with an atomic test-and-set; when the word looks full, fold its cleared
// mask into it under fold_lock and search again, or give up on the word
// when nothing was cleared and no free bit is visible where the search
// looks. Searches visit every word at most once, from the hint's word.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <vorix/random.h>
#include <vorix/sbitmap.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
int calculate_shift(u32 depth)
{
	int shift = 5; // log2 of the bits in a word
	if (depth >= 4)
		while ((4u << shift) > depth)
			shift--;
	return shift;
}

int get_word_bit(unsigned long *word, u32 depth, u32 hint, bool wrap)
{
	wrap = wrap && hint;
	for (;;) {
		u32 nr = find_next_zero_bit(word, depth, hint);
		if (unlikely(nr >= depth)) {
			if (hint && wrap) {
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!(__atomic_fetch_or(word, 1UL << nr, __ATOMIC_ACQUIRE) & (1UL << nr)))
			return (int)nr;
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
}

// Folds cleared into bits; true when searching the word again may succeed.
bool deferred_clear(sb_word *w, u32 depth, u32 hint, bool wrap)
{
	unsigned long flags;
	spin_lock_irqsave(&w->fold_lock, flags);
	bool retry;
	if (!w->cleared) {
		if (depth == 0) {
			retry = false;
		} else {
			unsigned long mask = ~0UL >> (BITS_PER_LONG - depth);
			if (!wrap && hint)
				mask &= ~((1UL << hint) - 1);
			retry = (READ_ONCE(w->bits) & mask) != mask;
		}
	} else {
		unsigned long mask = __atomic_exchange_n(&w->cleared, 0UL, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(&w->bits, ~mask, __ATOMIC_SEQ_CST);
		retry = true;
	}
	spin_unlock_irqrestore(&w->fold_lock, flags);
	return retry;
}

int find_bit_in_word(sb_word *w, u32 depth, u32 hint, bool wrap)
{
	int nr;
	do {
		nr = get_word_bit(&w->bits, depth, hint, wrap);
		if (nr != -1)
			break;
	} while (deferred_clear(w, depth, hint, wrap));
	return nr;
}

int find_bit(sbitmap *sb, u32 depth, u32 index, u32 hint, bool wrap)
{
	for (u32 i = 0; i < sb->map_nr; i++) {
		u32 d = sbitmap_word_depth(sb, index);
		int nr = find_bit_in_word(&sb->words[index], d < depth ? d : depth, hint, wrap);
		if (nr != -1)
			return nr + (int)(index << sb->word_shift);
		hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return -1;
}

u32 hint_before_get(sbitmap *sb, u32 depth)
{
	u32 *h = this_cpu_ptr_array(sb->alloc_hint);
	u32 hint = __atomic_load_n(h, __ATOMIC_RELAXED);
	if (unlikely(hint >= depth)) {
		hint = depth ? get_random_u32_below(depth) : 0;
		__atomic_store_n(h, hint, __ATOMIC_RELAXED);
	}
	return hint;
}

void hint_after_get(sbitmap *sb, u32 depth, u32 hint, int nr)
{
	u32 *h = this_cpu_ptr_array(sb->alloc_hint);
	if (nr == -1) {
		__atomic_store_n(h, 0u, __ATOMIC_RELAXED);
	} else if ((u32)nr == hint || unlikely(sb->round_robin)) {
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		__atomic_store_n(h, hint, __ATOMIC_RELAXED);
	}
}

u32 weight(const sbitmap *sb, bool set)
{
	u32 n = 0;
	for (u32 i = 0; i < sb->map_nr; i++) {
		const sb_word *w = &sb->words[i];
		unsigned long word = set ? READ_ONCE(w->bits) : READ_ONCE(w->cleared);
		u32 d = sbitmap_word_depth(sb, i);
		if (d < BITS_PER_LONG)
			word &= (1UL << d) - 1;
		n += hweight_long(word);
	}
	return n;
}

void emit_byte(seq_file *m, u32 offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 0x1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}
} // namespace

int sbitmap_init_node(sbitmap *sb, u32 depth, int shift, gfp_t flags, int node, bool round_robin, bool alloc_hint)
{
	if (shift < 0)
		shift = calculate_shift(depth);
	if ((1u << shift) > BITS_PER_LONG)
		return -EINVAL;
	sb->word_shift = shift;
	sb->depth = depth;
	sb->map_nr = (depth + (1u << shift) - 1) >> shift;
	sb->round_robin = round_robin;
	if (depth == 0) {
		sb->words = nullptr;
		return 0;
	}
	if (alloc_hint) {
		sb->alloc_hint = static_cast<u32 *>(kcalloc(NR_CPUS, sizeof(u32), flags));
		if (!sb->alloc_hint)
			return -ENOMEM;
		if (!round_robin)
			for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
				sb->alloc_hint[cpu] = get_random_u32_below(depth);
	} else {
		sb->alloc_hint = nullptr;
	}
	sb->words = static_cast<sb_word *>(kvmalloc_node((size_t)sb->map_nr * sizeof(sb_word), flags | __GFP_ZERO, node));
	if (!sb->words) {
		kfree(sb->alloc_hint);
		sb->alloc_hint = nullptr;
		return -ENOMEM;
	}
	for (u32 i = 0; i < sb->map_nr; i++)
		spin_lock_init(&sb->words[i].fold_lock);
	return 0;
}

void sbitmap_free(sbitmap *sb)
{
	kfree(sb->alloc_hint);
	kvfree(sb->words);
	sb->alloc_hint = nullptr;
	sb->words = nullptr;
}

void sbitmap_resize(sbitmap *sb, u32 depth)
{
	for (u32 i = 0; i < sb->map_nr; i++)
		deferred_clear(&sb->words[i], 0, 0, false);
	sb->depth = depth;
	sb->map_nr = (depth + (1u << sb->word_shift) - 1) >> sb->word_shift;
}

int sbitmap_get(sbitmap *sb)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	u32 depth = READ_ONCE(sb->depth);
	u32 hint = hint_before_get(sb, depth);
	u32 index = hint >> sb->word_shift;
	u32 bit = sb->round_robin ? sbitmap_bit_in_word(sb, hint) : 0;
	int nr = depth ? find_bit(sb, ~0u, index, bit, !sb->round_robin) : -1;
	hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(sbitmap *sb, unsigned long shallow_depth)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	u32 depth = READ_ONCE(sb->depth);
	u32 hint = hint_before_get(sb, depth);
	int nr = depth ? find_bit(sb, shallow_depth, hint >> sb->word_shift, sbitmap_bit_in_word(sb, hint), true) : -1;
	hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const sbitmap *sb)
{
	for (u32 i = 0; i < sb->map_nr; i++)
		if (READ_ONCE(sb->words[i].bits) & ~READ_ONCE(sb->words[i].cleared))
			return true;
	return false;
}

u32 sbitmap_weight(const sbitmap *sb) { return weight(sb, true) - weight(sb, false); }

void sbitmap_show(sbitmap *sb, seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1u << sb->word_shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

void sbitmap_bitmap_show(sbitmap *sb, seq_file *m)
{
	u8 byte = 0;
	u32 byte_bits = 0, offset = 0;
	for (u32 i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->words[i].bits) & ~READ_ONCE(sb->words[i].cleared);
		u32 word_bits = sbitmap_word_depth(sb, i);
		while (word_bits > 0) {
			u32 bits = 8 - byte_bits < word_bits ? 8 - byte_bits : word_bits;
			byte |= (word & ((1UL << bits) - 1)) << byte_bits;
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}
} // namespace vorix
