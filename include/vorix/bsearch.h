// Binary search of a sorted array.
#pragma once
#include <stddef.h>

namespace vorix {
using cmp_func_t = int (*)(const void *key, const void *elt);
// The element for which cmp(key, element) is 0, or null. cmp is negative
// when the key sorts before the element. With duplicates any match may be
// returned.
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
} // namespace vorix
