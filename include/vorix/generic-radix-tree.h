// Generic radix tree: a sparse, growable array of fixed-size objects kept
// in whole pages, addressed by byte offset.
//
// The root word holds the top page's address with the depth (0-3) in its
// two low bits; a leaf page holds data, an interior page 1024 child page
// addresses. Depth d covers offsets below 2^(12 + 10 d). Lookups and
// iteration take no lock; allocation publishes every page by
// compare-and-exchange on an empty slot (or the root), so concurrent
// allocators never lose a page, and a published page stays put until
// __genradix_free, which requires that no other user remains.
//
// Object placement is the user's: with objects of size s a page holds
// 4096 / s of them and object n lies at genradix_obj_offset(n, s).
#pragma once
#include <vorix/gfp.h>
#include <vorix/types.h>

#define GENRADIX_PAGE_SIZE 4096u
#define GENRADIX_PAGE_SHIFT 12
#define GENRADIX_ARY (GENRADIX_PAGE_SIZE / sizeof(void *))
#define GENRADIX_ARY_SHIFT 10

namespace vorix {
// The root word: top page address | depth.
struct __genradix {
	unsigned long genradix_top;
};

struct genradix_cursor {
	u32 byte_pos;
	u32 obj_pos;
};

inline void genradix_init(__genradix *radix) { radix->genradix_top = 0; }

inline u32 genradix_obj_offset(u32 n, u32 obj_size)
{
	u32 per_page = GENRADIX_PAGE_SIZE / obj_size;
	return (n / per_page) * GENRADIX_PAGE_SIZE + (n % per_page) * obj_size;
}

void *__genradix_ptr(__genradix *radix, u32 offset);
void *__genradix_ptr_alloc(__genradix *radix, u32 offset, gfp_t gfp);
int __genradix_prealloc(__genradix *radix, u64 size, gfp_t gfp);
void *__genradix_iter_peek(genradix_cursor *iter, __genradix *radix, u32 objs_per_page);
void __genradix_free(__genradix *radix);

inline void genradix_iter_init(genradix_cursor *iter, u32 start_obj, u32 obj_size)
{
	iter->obj_pos = start_obj;
	iter->byte_pos = genradix_obj_offset(start_obj, obj_size);
}

// Moves to the next object; objects never straddle a page.
inline void genradix_iter_advance(genradix_cursor *iter, u32 obj_size)
{
	if (iter->byte_pos + obj_size < iter->byte_pos) {
		iter->byte_pos = iter->obj_pos = 0xFFFFFFFFu;
		return;
	}
	iter->byte_pos += obj_size;
	if ((iter->byte_pos & (GENRADIX_PAGE_SIZE - 1)) + obj_size > GENRADIX_PAGE_SIZE) {
		u64 next = ((u64)iter->byte_pos + GENRADIX_PAGE_SIZE - 1) & ~(u64)(GENRADIX_PAGE_SIZE - 1);
		if (next > 0xFFFFFFFFull) {
			iter->byte_pos = iter->obj_pos = 0xFFFFFFFFu;
			return;
		}
		iter->byte_pos = (u32)next;
	}
	iter->obj_pos++;
}
} // namespace vorix
