// Binary search: halve the candidate range around a pivot until the key
// compares equal or the range is empty. Never calls cmp on an empty array.
#include <vorix/bsearch.h>

namespace vorix {
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp)
{
	const char *b = static_cast<const char *>(base);
	while (num > 0) {
		const char *pivot = b + (num >> 1) * size;
		int r = cmp(key, pivot);
		if (r == 0)
			return const_cast<char *>(pivot);
		if (r > 0) {
			b = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
} // namespace vorix
