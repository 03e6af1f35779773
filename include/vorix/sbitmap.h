// Scalable bitmap: single bits allocated and freed by many CPUs without a
// common lock.
//
// Bits are spread over words of 2^word_shift bits, each word record in two
// cache lines of its own (allocators write bits, freers write cleared).
// Each CPU starts searching at its own hint. A freed bit is set in cleared
// and folded back into bits, under the word's fold_lock with interrupts
// disabled, only when an allocator finds the word exhausted. A bit is busy
// when set in bits and not in cleared. The owner frees a bit by setting it
// in cleared (sbitmap_deferred_clear_bit) and serialises resizing against
// allocation.
#pragma once
#include <vorix/bitops.h>
#include <vorix/gfp.h>
#include <vorix/seq_file.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct sb_word {
	unsigned long bits;
	char bits_line[64 - sizeof(unsigned long)];
	unsigned long cleared;
	spinlock_t fold_lock;
	char cleared_line[64 - sizeof(unsigned long) - sizeof(spinlock_t)];
};
static_assert(sizeof(sb_word) == 128, "a word record fills two cache lines");

struct sbitmap {
	u32 depth;
	u32 word_shift;
	u32 map_nr;
	bool round_robin;
	sb_word *words;
	u32 *alloc_hint; // one per possible CPU
};

int sbitmap_init_node(sbitmap *sb, u32 depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint);
void sbitmap_free(sbitmap *sb);
void sbitmap_resize(sbitmap *sb, u32 depth);
int sbitmap_get(sbitmap *sb);
int sbitmap_get_shallow(sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const sbitmap *sb);
u32 sbitmap_weight(const sbitmap *sb);
void sbitmap_show(sbitmap *sb, seq_file *m);
void sbitmap_bitmap_show(sbitmap *sb, seq_file *m);

inline u32 sbitmap_bits_per_word(const sbitmap *sb) { return 1u << sb->word_shift; }
inline u32 sbitmap_word_depth(const sbitmap *sb, u32 index)
{
	if (index == sb->map_nr - 1)
		return sb->depth - (index << sb->word_shift);
	return 1u << sb->word_shift;
}
inline unsigned long *__sbitmap_word(sbitmap *sb, u32 bitnr) { return &sb->words[bitnr >> sb->word_shift].bits; }
inline u32 sbitmap_bit_in_word(const sbitmap *sb, u32 bitnr) { return bitnr & ((1u << sb->word_shift) - 1); }
inline bool sbitmap_test_bit(sbitmap *sb, u32 bitnr) { return test_bit(sbitmap_bit_in_word(sb, bitnr), __sbitmap_word(sb, bitnr)); }
// Frees a bit: it is folded back into the word when the word runs dry.
inline void sbitmap_deferred_clear_bit(sbitmap *sb, u32 bitnr)
{
	__atomic_fetch_or(&sb->words[bitnr >> sb->word_shift].cleared, 1UL << sbitmap_bit_in_word(sb, bitnr),
			  __ATOMIC_SEQ_CST);
}
// Frees a bit directly in the allocation word.
inline void sbitmap_clear_bit(sbitmap *sb, u32 bitnr)
{
	__atomic_fetch_and(__sbitmap_word(sb, bitnr), ~(1UL << sbitmap_bit_in_word(sb, bitnr)), __ATOMIC_RELEASE);
}
} // namespace vorix
