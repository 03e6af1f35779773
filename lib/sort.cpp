// Array heap sort (bottom-up sift-down, then a climb back to the element's
// place) and the stable list merge sort. Neither allocates nor recurses;
// both run in any context unless the caller's callbacks do not.
#include <vorix/sort.h>
#include <vorix/list.h>

namespace vorix {
namespace {
// Markers in place of a swap routine: the built-in exchanges, chosen by
// element size, and the call through sort()'s wrapper record.
const swap_r_func_t SWAP_WORDS_64 = reinterpret_cast<swap_r_func_t>(0);
const swap_r_func_t SWAP_WORDS_32 = reinterpret_cast<swap_r_func_t>(1);
const swap_r_func_t SWAP_BYTES = reinterpret_cast<swap_r_func_t>(2);
const swap_r_func_t SWAP_WRAPPER = reinterpret_cast<swap_r_func_t>(3);

struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

// Each walks from the end of the element to its start.
void swap_words_32(void *a, void *b, size_t n)
{
	do {
		n -= 4;
		u32 t, u;
		__builtin_memcpy(&t, (char *)a + n, 4);
		__builtin_memcpy(&u, (char *)b + n, 4);
		__builtin_memcpy((char *)a + n, &u, 4);
		__builtin_memcpy((char *)b + n, &t, 4);
	} while (n);
}

void swap_words_64(void *a, void *b, size_t n)
{
	do {
		n -= 8;
		u32 t0, t1, u0, u1;
		__builtin_memcpy(&t0, (char *)a + n, 4);
		__builtin_memcpy(&t1, (char *)a + n + 4, 4);
		__builtin_memcpy(&u0, (char *)b + n, 4);
		__builtin_memcpy(&u1, (char *)b + n + 4, 4);
		__builtin_memcpy((char *)a + n, &u0, 4);
		__builtin_memcpy((char *)a + n + 4, &u1, 4);
		__builtin_memcpy((char *)b + n, &t0, 4);
		__builtin_memcpy((char *)b + n + 4, &t1, 4);
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, const void *priv)
{
	if (swap_func == SWAP_WRAPPER)
		static_cast<const wrapper *>(priv)->swap(a, b, (int)size);
	else if (swap_func == SWAP_WORDS_64)
		swap_words_64(a, b, size);
	else if (swap_func == SWAP_WORDS_32)
		swap_words_32(a, b, size);
	else if (swap_func == SWAP_BYTES)
		swap_bytes(a, b, size);
	else
		swap_func(a, b, (int)size, priv);
}

int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (!cmp)
		return static_cast<const wrapper *>(priv)->cmp(a, b);
	return cmp(a, b, priv);
}

// Parent of the element at byte offset i in a heap rooted at 0.
size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}
} // namespace

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = size & -size;
	char *b0 = static_cast<char *>(base);

	if (!a)
		return;
	if (swap_func == SWAP_WRAPPER && !static_cast<const wrapper *>(priv)->swap)
		swap_func = nullptr;
	if (!swap_func) {
		if (size % 8 == 0)
			swap_func = SWAP_WORDS_64;
		else if (size % 4 == 0)
			swap_func = SWAP_WORDS_32;
		else
			swap_func = SWAP_BYTES;
	}

	for (;;) {
		size_t b, c, d;
		if (a)
			a -= size; // building the heap
		else if (n -= size)
			do_swap(b0, b0 + n, size, swap_func, priv); // largest to the tail
		else
			break;

		// Down to a leaf along the larger children (ties go left)...
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(b0 + c, b0 + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n)
			b = c; // a last leaf without a sibling
		// ...back up to where the element at a belongs...
		while (b != a && do_cmp(b0 + a, b0 + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		// ...and rotate it into place, the path moving up one level.
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(b0 + b, b0 + c, size, swap_func, priv);
		}
	}
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	wrapper w = {cmp_func, swap_func};
	sort_r(base, num, size, nullptr, SWAP_WRAPPER, &w);
}

namespace {
// Merges two null-terminated sorted chains; a wins ties (it holds the
// earlier entries), which makes the sort stable. prev is not maintained.
list_head *merge(void *priv, list_cmp_func_t cmp, list_head *a, list_head *b)
{
	list_head *head, **tail = &head;
	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

// The last merge rebuilds the prev links and closes the ring at head.
void merge_final(void *priv, list_cmp_func_t cmp, list_head *head, list_head *a, list_head *b)
{
	list_head *tail = head;
	u8 count = 0;
	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}
	tail->next = b;
	do {
		// A long already-sorted tail: give the caller's comparison a
		// chance to reschedule every 256 entries.
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);
	tail->next = head;
	head->prev = tail;
}
} // namespace

void list_sort(void *priv, list_head *head, list_cmp_func_t cmp)
{
	list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev)
		return;
	head->prev->next = nullptr;

	// Pending sublists, newest first through their prev links, each a
	// power of two long; two of equal size merge as soon as a third
	// arrives, so merges stay balanced.
	do {
		size_t bits;
		list_head **tail = &pending;
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (likely(bits)) {
			list_head *a = *tail, *b = a->prev;
			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}
		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	list = pending;
	pending = pending->prev;
	for (;;) {
		list_head *next = pending->prev;
		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
} // namespace vorix
