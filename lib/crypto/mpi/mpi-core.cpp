// Multi-precision records: allocation, copying, the shared constants and
// the constant-time conditional swap. Limb arrays hold key material and are
// freed with the zeroing free; the records themselves with the plain one.
#include <vorix/errno.h>
#include <vorix/mpi.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

namespace vorix {
static mpi *constants[MPI_NUMBER_OF_CONSTANTS];

// Builds the shared constants 0, 1, 2, 3, 4 and 8 once at start-up.
int mpi_init()
{
	static const unsigned int values[MPI_NUMBER_OF_CONSTANTS] = {0, 1, 2, 3, 4, 8};
	for (int i = 0; i < MPI_NUMBER_OF_CONSTANTS; i++) {
		if (constants[i])
			continue;
		mpi *c = mpi_alloc_with_ui(values[i]);
		if (!c) {
			pr_err("MPI: can't allocate constant %d\n", i);
			return -ENOMEM;
		}
		c->flags = 0x30;
		constants[i] = c;
	}
	return 0;
}

mpi *mpi_const(int no)
{
	if (no < 0 || no >= MPI_NUMBER_OF_CONSTANTS) {
		pr_err("MPI: invalid mpi_const selector %d\n", no);
		return nullptr;
	}
	if (!constants[no]) {
		pr_err("MPI: MPI subsystem not initialized\n");
		return nullptr;
	}
	return constants[no];
}

mpi_limb_t *mpi_limbs_alloc(unsigned int nlimbs)
{
	if (!nlimbs)
		return nullptr;
	return static_cast<mpi_limb_t *>(kmalloc_array(nlimbs, sizeof(mpi_limb_t), GFP_KERNEL));
}

void mpi_limbs_free(mpi_limb_t *a) { kfree_sensitive(a); }

mpi *mpi_alloc(unsigned int nlimbs)
{
	mpi *a = static_cast<mpi *>(kmalloc(sizeof(*a), GFP_KERNEL));
	if (!a)
		return nullptr;
	a->limbs = nullptr;
	if (nlimbs) {
		a->limbs = mpi_limbs_alloc(nlimbs);
		if (!a->limbs) {
			kfree(a);
			return nullptr;
		}
	}
	a->alloc_limbs = (int)nlimbs;
	a->used_limbs = 0;
	a->bit_count = 0;
	a->sign = 0;
	a->flags = 0;
	return a;
}

void mpi_free(mpi *a)
{
	if (!a)
		return;
	mpi_limbs_free(a->limbs);
	if (a->flags & ~7u)
		pr_info("invalid flag value in mpi\n");
	kfree(a);
}

void mpi_clear(mpi *a)
{
	if (!a)
		return;
	a->used_limbs = 0;
	a->flags = 0;
}

void mpi_limbs_adopt(mpi *a, mpi_limb_t *ap, unsigned int nlimbs)
{
	mpi_limbs_free(a->limbs);
	a->limbs = ap;
	a->alloc_limbs = (int)nlimbs;
}

int mpi_grow(mpi *a, unsigned int nlimbs)
{
	if (nlimbs >= (1u << 30))
		return -ENOMEM;
	if (a->alloc_limbs >= (int)nlimbs)
		return 0;
	mpi_limb_t *p = static_cast<mpi_limb_t *>(kcalloc(nlimbs, sizeof(mpi_limb_t), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	for (int i = 0; i < a->alloc_limbs; i++)
		p[i] = a->limbs[i];
	mpi_limbs_adopt(a, p, nlimbs);
	return 0;
}

mpi *mpi_set(mpi *w, const mpi *u)
{
	mpi *made = nullptr;
	if (!w) {
		w = made = mpi_alloc((unsigned int)u->used_limbs);
		if (!w)
			return nullptr;
	}
	if (mpi_grow(w, (unsigned int)u->used_limbs)) {
		mpi_free(made);
		return nullptr;
	}
	for (int i = 0; i < u->used_limbs; i++)
		w->limbs[i] = u->limbs[i];
	w->used_limbs = u->used_limbs;
	w->sign = u->sign;
	w->flags = u->flags & ~0x30u;
	return w;
}

mpi *mpi_set_ui(mpi *w, unsigned long u)
{
	mpi *made = nullptr;
	if (!w) {
		w = made = mpi_alloc(1);
		if (!w)
			return nullptr;
	}
	if (mpi_grow(w, 1)) {
		mpi_free(made);
		return nullptr;
	}
	w->limbs[0] = (mpi_limb_t)u;
	w->used_limbs = u ? 1 : 0;
	w->sign = 0;
	w->flags = 0;
	return w;
}

mpi *mpi_dup(const mpi *old)
{
	if (!old)
		return nullptr;
	mpi *a = mpi_alloc((unsigned int)old->used_limbs);
	if (!a)
		return nullptr;
	for (int i = 0; i < old->used_limbs; i++)
		a->limbs[i] = old->limbs[i];
	a->used_limbs = old->used_limbs;
	a->sign = old->sign;
	a->flags = old->flags & ~0x30u;
	return a;
}

mpi *mpi_alloc_same_size(const mpi *a)
{
	if (!a)
		return nullptr;
	mpi *b = mpi_alloc((unsigned int)a->used_limbs);
	if (b)
		b->flags = a->flags;
	return b;
}

void mpi_take_over(mpi *w, mpi *u)
{
	if (w) {
		mpi_limbs_adopt(w, u->limbs, (unsigned int)u->alloc_limbs);
		w->used_limbs = u->used_limbs;
		w->sign = u->sign;
		w->flags = u->flags;
		u->limbs = nullptr;
		u->alloc_limbs = 0;
	}
	mpi_free(u);
}

mpi *mpi_alloc_with_ui(unsigned int value)
{
	mpi *a = mpi_alloc(1);
	if (!a)
		return nullptr;
	a->limbs[0] = value;
	a->used_limbs = value ? 1 : 0;
	return a;
}

void mpi_cond_swap(mpi *a, mpi *b, unsigned int swap)
{
	int k = a->alloc_limbs < b->alloc_limbs ? a->alloc_limbs : b->alloc_limbs;
	if (a->used_limbs > k || b->used_limbs > k)
		return;
	mpi_limb_t mask = (mpi_limb_t)0 - swap;
	for (int i = 0; i < k; i++) {
		mpi_limb_t x = mask & (a->limbs[i] ^ b->limbs[i]);
		a->limbs[i] ^= x;
		b->limbs[i] ^= x;
	}
	int xi = (int)mask & (a->used_limbs ^ b->used_limbs);
	a->used_limbs ^= xi;
	b->used_limbs ^= xi;
	xi = (int)mask & (a->sign ^ b->sign);
	a->sign ^= xi;
	b->sign ^= xi;
}
} // namespace vorix
