// __memcat_p: a's pointers, then b's, then a null, in a new allocation
// (null when the size would not fit or the allocation fails).
#include <vorix/memcat_p.h>
#include <vorix/slab.h>

namespace vorix {
void **__memcat_p(void **a, void **b)
{
	void **p = a;
	size_t nr = 0;
	while (*p++)
		nr++;
	p = b;
	while (*p++)
		nr++;
	nr++; // the terminator
	if (nr >= 0x40000000)
		return nullptr;
	void **n = static_cast<void **>(kmalloc_array(nr, sizeof(void *), GFP_KERNEL));
	if (!n)
		return nullptr;
	size_t k = 0;
	for (p = a; *p; p++)
		n[k++] = *p;
	for (p = b; *p; p++)
		n[k++] = *p;
	n[k] = nullptr;
	return n;
}
} // namespace vorix
