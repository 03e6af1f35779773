// Sorting and searching of relative exception tables.
//
// The sort is a heap sort over 12-byte entries: no allocation, safe at
// start-up. Moving an entry by d bytes changes what its relative fields are
// relative to, so a swap adds the distance to the entry moving down and
// subtracts it from the one moving up; the handler words move unchanged.
#include <vorix/bsearch.h>
#include <vorix/extable.h>

namespace vorix {
namespace {
void swap_ex(exception_table_entry *a, exception_table_entry *b)
{
	// b lies d bytes above a.
	s32 d = (s32)((char *)b - (char *)a);
	exception_table_entry t = *a;
	a->insn = b->insn + d;
	a->fixup = b->fixup + d;
	a->data = b->data;
	b->insn = t.insn - d;
	b->fixup = t.fixup - d;
	b->data = t.data;
}

bool less(const exception_table_entry *a, const exception_table_entry *b)
{
	return ex_insn_addr(a) < ex_insn_addr(b);
}

void sift_down(exception_table_entry *base, size_t root, size_t n)
{
	for (;;) {
		size_t child = 2 * root + 1;
		if (child >= n)
			return;
		if (child + 1 < n && less(&base[child], &base[child + 1]))
			child++;
		if (!less(&base[root], &base[child]))
			return;
		swap_ex(&base[root], &base[child]);
		root = child;
	}
}

int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *static_cast<const unsigned long *>(key);
	unsigned long a = ex_insn_addr(static_cast<const exception_table_entry *>(elt));
	return k < a ? -1 : k > a;
}
} // namespace

void extable_sort(exception_table_entry *start, exception_table_entry *finish)
{
	size_t n = (size_t)(finish - start);
	for (size_t i = n / 2; i-- > 0;)
		sift_down(start, i, n);
	for (size_t end = n; end-- > 1;) {
		swap_ex(&start[0], &start[end]);
		sift_down(start, 0, end);
	}
}

const exception_table_entry *extable_search(const exception_table_entry *base, size_t num,
					    unsigned long value)
{
	return static_cast<const exception_table_entry *>(
		bsearch(&value, base, num, sizeof(exception_table_entry), cmp_ex_search));
}
} // namespace vorix
