// In-place heap sort of arrays (never allocates, never recurses) and a
// stable merge sort of linked lists.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct list_head;

using cmp_r_func_t = int (*)(const void *a, const void *b, const void *priv);
using swap_r_func_t = void (*)(void *a, void *b, int size, const void *priv);
using cmp_func_t = int (*)(const void *a, const void *b);
using swap_func_t = void (*)(void *a, void *b, int size);

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);

using list_cmp_func_t = int (*)(void *priv, const list_head *a, const list_head *b);
void list_sort(void *priv, list_head *head, list_cmp_func_t cmp);
} // namespace vorix
