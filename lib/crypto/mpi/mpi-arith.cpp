// Signed arithmetic on multi-precision records: comparison, bits and
// shifts, addition and subtraction, multiplication, truncating and floor
// division, and the modular wrappers.
//
// Results are formed in fresh limb arrays and installed into the
// destination only when complete, so a destination may be any operand and
// an allocation failure (-ENOMEM) leaves every record as it was. A zero
// divisor or modulus gives -EINVAL.
#include <vorix/errno.h>
#include <vorix/mpi.h>
#include <vorix/slab.h>

namespace vorix {
static mpi_limb_t *alloc_result(int n) { return mpi_limbs_alloc(n > 0 ? (unsigned int)n : 1); }

static int normalized_size(const mpi_limb_t *p, int n)
{
	while (n > 0 && p[n - 1] == 0)
		n--;
	return n;
}

// Installs a finished result array of alloc limbs, used of them in use.
// A destination never shrinks: when its own array is large enough the
// result is copied into it (callers such as the curve ladder rely on
// records keeping their size).
static void install(mpi *w, mpi_limb_t *res, int alloc, int used, int sign)
{
	if (w->limbs && w->alloc_limbs >= used) {
		for (int i = 0; i < used; i++)
			w->limbs[i] = res[i];
		mpi_limbs_free(res);
	} else {
		mpi_limbs_adopt(w, res, (unsigned int)(alloc > 0 ? alloc : 1));
	}
	w->used_limbs = used;
	w->sign = sign;
}

void mpi_normalize(mpi *a) { a->used_limbs = normalized_size(a->limbs, a->used_limbs); }

int mpi_cmp(mpi *u, mpi *v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	int usize = u->used_limbs, vsize = v->used_limbs;
	if (!u->sign && v->sign)
		return 1;
	if (u->sign && !v->sign)
		return -1;
	if (usize != vsize && !u->sign && !v->sign)
		return usize - vsize;
	if (usize != vsize && u->sign && v->sign)
		return vsize - usize;
	if (!usize)
		return 0;
	int cmp = limbs_cmp(u->limbs, v->limbs, usize);
	return u->sign ? -cmp : cmp;
}

int mpi_cmpabs(mpi *u, mpi *v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	if (u->used_limbs != v->used_limbs)
		return u->used_limbs - v->used_limbs;
	if (!u->used_limbs)
		return 0;
	return limbs_cmp(u->limbs, v->limbs, u->used_limbs);
}

int mpi_cmp_ui(mpi *u, unsigned long v)
{
	mpi_normalize(u);
	if (u->used_limbs == 0)
		return v == 0 ? 0 : -1;
	if (u->sign)
		return -1;
	if (u->used_limbs > 1)
		return 1;
	mpi_limb_t limb = u->limbs[0];
	return limb == v ? 0 : (limb > v ? 1 : -1);
}

unsigned int mpi_get_nbits(mpi *a)
{
	mpi_normalize(a);
	if (!a->used_limbs)
		return 0;
	return 32u * (unsigned int)(a->used_limbs - 1) + 32u - (unsigned int)__builtin_clz(a->limbs[a->used_limbs - 1]);
}

int mpi_test_bit(const mpi *a, unsigned int n)
{
	unsigned int limb = n / 32;
	if ((int)limb >= a->used_limbs)
		return 0;
	return (a->limbs[limb] >> (n % 32)) & 1;
}

void mpi_clear_bit(mpi *a, unsigned int n)
{
	unsigned int limb = n / 32;
	if ((int)limb >= a->used_limbs)
		return;
	a->limbs[limb] &= ~((mpi_limb_t)1 << (n % 32));
}

// Zeroes the allocated limbs above used_limbs, then grows to n limbs.
static int grow_zeroed(mpi *a, unsigned int n)
{
	for (int i = a->used_limbs; i < a->alloc_limbs; i++)
		a->limbs[i] = 0;
	return mpi_grow(a, n);
}

int mpi_set_highbit(mpi *a, unsigned int n)
{
	unsigned int limb = n / 32;
	if ((int)limb >= a->used_limbs) {
		int err = grow_zeroed(a, limb + 1);
		if (err)
			return err;
	}
	a->limbs[limb] |= (mpi_limb_t)1 << (n % 32);
	for (unsigned int i = n % 32 + 1; i < 32; i++)
		a->limbs[limb] &= ~((mpi_limb_t)1 << i);
	a->used_limbs = (int)limb + 1;
	return 0;
}

int mpi_bit_set(mpi *a, unsigned int n)
{
	unsigned int limb = n / 32;
	if ((int)limb >= a->used_limbs) {
		int err = grow_zeroed(a, limb + 1);
		if (err)
			return err;
		a->used_limbs = (int)limb + 1;
	}
	a->limbs[limb] |= (mpi_limb_t)1 << (n % 32);
	return 0;
}

void mpi_bits_clear_from(mpi *a, unsigned int n)
{
	unsigned int limb = n / 32;
	if ((int)limb >= a->used_limbs)
		return;
	a->limbs[limb] &= ((mpi_limb_t)1 << (n % 32)) - 1;
	a->used_limbs = (int)limb + 1;
}

void mpi_limbs_shift_down(mpi *a, unsigned int count)
{
	if (!count)
		return;
	if ((int)count >= a->used_limbs) {
		a->used_limbs = 0;
		return;
	}
	for (int i = 0; i < a->used_limbs - (int)count; i++)
		a->limbs[i] = a->limbs[i + count];
	a->limbs[a->used_limbs - count] = 0;
	a->used_limbs -= (int)count;
}

int mpi_limbs_shift_up(mpi *a, unsigned int count)
{
	if (!count || !a->used_limbs)
		return 0;
	int err = mpi_grow(a, (unsigned int)a->used_limbs + count);
	if (err)
		return err;
	for (int i = a->used_limbs - 1; i >= 0; i--)
		a->limbs[i + count] = a->limbs[i];
	for (unsigned int i = 0; i < count; i++)
		a->limbs[i] = 0;
	a->used_limbs += (int)count;
	return 0;
}

// x takes a's value and sign (a's flags too).
static int copy_into(mpi *x, const mpi *a)
{
	if (x == a)
		return 0;
	int err = mpi_grow(x, (unsigned int)a->used_limbs);
	if (err)
		return err;
	for (int i = 0; i < a->used_limbs; i++)
		x->limbs[i] = a->limbs[i];
	x->used_limbs = a->used_limbs;
	x->sign = a->sign;
	x->flags = a->flags;
	return 0;
}

int mpi_rshift(mpi *x, mpi *a, unsigned int n)
{
	int err = copy_into(x, a);
	if (err)
		return err;
	unsigned int nlimbs = n / 32, nbits = n % 32;
	if ((int)nlimbs >= x->used_limbs) {
		x->used_limbs = 0;
		return 0;
	}
	if (nlimbs)
		mpi_limbs_shift_down(x, nlimbs);
	if (nbits && x->used_limbs)
		limbs_shr(x->limbs, x->limbs, x->used_limbs, nbits);
	mpi_normalize(x);
	return 0;
}

int mpi_shl(mpi *x, mpi *a, unsigned int n)
{
	int err = copy_into(x, a);
	if (err || !n || !x->used_limbs)
		return err;
	unsigned int nlimbs = n / 32, nbits = n % 32;
	if (!nbits)
		return mpi_limbs_shift_up(x, nlimbs);
	int used = x->used_limbs;
	err = mpi_grow(x, (unsigned int)used + nlimbs + 1);
	if (err)
		return err;
	x->limbs[used + nlimbs] = limbs_shl(x->limbs + nlimbs, x->limbs, used, nbits);
	for (unsigned int i = 0; i < nlimbs; i++)
		x->limbs[i] = 0;
	x->used_limbs = used + (int)nlimbs + 1;
	mpi_normalize(x);
	return 0;
}

int mpi_add(mpi *w, mpi *u, mpi *v)
{
	// Sizes without zero top limbs: operands fitted to a fixed size (the
	// curve code does that) must not pass for larger than they are.
	int usize = normalized_size(u->limbs, u->used_limbs), vsize = normalized_size(v->limbs, v->used_limbs);
	mpi *big = u, *small = v;
	if (usize < vsize) {
		big = v;
		small = u;
	}
	int bsize = big == u ? usize : vsize, ssize = big == u ? vsize : usize;
	mpi_limb_t *res = alloc_result(bsize + 1);
	if (!res)
		return -ENOMEM;
	int wsize, sign;

	if (!ssize) {
		for (int i = 0; i < bsize; i++)
			res[i] = big->limbs[i];
		wsize = bsize;
		sign = big->sign;
	} else if (!big->sign == !small->sign) {
		mpi_limb_t cy = limbs_add(res, big->limbs, small->limbs, ssize);
		for (int i = ssize; i < bsize; i++) {
			mpi_limb_t s = big->limbs[i] + cy;
			cy = s < cy;
			res[i] = s;
		}
		res[bsize] = cy;
		wsize = bsize + (int)cy;
		sign = big->sign;
	} else if (bsize == ssize) {
		if (limbs_cmp(big->limbs, small->limbs, bsize) < 0) {
			limbs_sub(res, small->limbs, big->limbs, bsize);
			sign = small->sign;
		} else {
			limbs_sub(res, big->limbs, small->limbs, bsize);
			sign = big->sign;
		}
		wsize = normalized_size(res, bsize);
	} else {
		mpi_limb_t bw = limbs_sub(res, big->limbs, small->limbs, ssize);
		for (int i = ssize; i < bsize; i++) {
			mpi_limb_t x = big->limbs[i];
			res[i] = x - bw;
			bw = x < bw;
		}
		wsize = normalized_size(res, bsize);
		sign = big->sign;
	}
	install(w, res, bsize + 1, wsize, sign);
	return 0;
}

int mpi_sub(mpi *w, mpi *u, mpi *v)
{
	mpi *vv = mpi_dup(v);
	if (!vv)
		return -ENOMEM;
	vv->sign = !vv->sign;
	int err = mpi_add(w, u, vv);
	mpi_free(vv);
	return err;
}

int mpi_add_small(mpi *w, mpi *u, unsigned long v)
{
	mpi *t = mpi_alloc_with_ui((unsigned int)v);
	if (!t)
		return -ENOMEM;
	int err;
	if (!u->used_limbs) {
		err = copy_into(w, t);
		if (!err)
			w->sign = 0;
	} else {
		err = mpi_add(w, u, t);
	}
	mpi_free(t);
	return err;
}

int mpi_sub_ui(mpi *w, mpi *u, unsigned long v)
{
	const int usize = normalized_size(u->limbs, u->used_limbs);
	if (!usize) {
		if (mpi_grow(w, 1))
			return -ENOMEM;
		w->limbs[0] = (mpi_limb_t)v;
		w->used_limbs = v ? 1 : 0;
		w->sign = v != 0;
		return 0;
	}
	if (mpi_grow(w, (unsigned int)usize + 1))
		return -ENOMEM;
	if (u->sign) {
		// -(|u| + v)
		mpi_limb_t cy = (mpi_limb_t)v;
		for (int i = 0; i < usize; i++) {
			mpi_limb_t s = u->limbs[i] + cy;
			cy = s < cy;
			w->limbs[i] = s;
		}
		w->limbs[usize] = cy;
		w->used_limbs = usize + (int)cy;
		w->sign = 1;
	} else if (usize == 1 && u->limbs[0] < v) {
		w->limbs[0] = (mpi_limb_t)v - u->limbs[0];
		w->used_limbs = 1;
		w->sign = 1;
	} else {
		mpi_limb_t bw = (mpi_limb_t)v;
		for (int i = 0; i < usize; i++) {
			mpi_limb_t x = u->limbs[i];
			w->limbs[i] = x - bw;
			bw = x < bw;
		}
		w->used_limbs = usize;
		w->sign = 0;
	}
	mpi_normalize(w);
	return 0;
}

int mpi_mul(mpi *w, mpi *u, mpi *v)
{
	mpi *big = u, *small = v;
	if (u->used_limbs < v->used_limbs) {
		big = v;
		small = u;
	}
	int bsize = big->used_limbs, ssize = small->used_limbs;
	int sign = (u->sign ^ v->sign) != 0;
	if (!ssize) {
		w->used_limbs = 0;
		w->sign = sign;
		return 0;
	}
	int wsize = bsize + ssize;
	mpi_limb_t *res = alloc_result(wsize);
	if (!res)
		return -ENOMEM;
	mpi_limb_t top;
	if (limbs_mul(res, big->limbs, bsize, small->limbs, ssize, &top)) {
		mpi_limbs_free(res);
		return -ENOMEM;
	}
	install(w, res, wsize, wsize - (top == 0), sign);
	return 0;
}

int mpi_divmod_trunc(mpi *q, mpi *r, mpi *num, mpi *den)
{
	mpi_normalize(num);
	mpi_normalize(den);
	int nsize = num->used_limbs, dsize = den->used_limbs;
	int nsign = num->sign, dsign = den->sign;

	if (!dsize)
		return -EINVAL;
	if (nsize - dsize + 1 <= 0) {
		int err = copy_into(r, num);
		if (err)
			return err;
		r->sign = nsign;
		if (q) {
			q->used_limbs = 0;
			q->sign = 0;
		}
		return 0;
	}

	// The dividend, shifted so that the divisor is normalised, with one
	// extra top limb; the remainder is left in its low limbs.
	mpi_limb_t *rem = alloc_result(nsize + 1);
	mpi_limb_t *quot = alloc_result(nsize - dsize + 2);
	mpi_limb_t *dn = dsize > 1 ? alloc_result(dsize) : nullptr;
	if (!rem || !quot || (dsize > 1 && !dn)) {
		mpi_limbs_free(rem);
		mpi_limbs_free(quot);
		mpi_limbs_free(dn);
		return -ENOMEM;
	}

	int qsize, rsize;
	if (dsize == 1) {
		rem[0] = limbs_divrem_limb(quot, num->limbs, nsize, den->limbs[0]);
		qsize = normalized_size(quot, nsize);
		rsize = rem[0] ? 1 : 0;
	} else {
		unsigned int s = (unsigned int)__builtin_clz(den->limbs[dsize - 1]);
		if (s) {
			limbs_shl(dn, den->limbs, dsize, s);
			rem[nsize] = limbs_shl(rem, num->limbs, nsize, s);
		} else {
			for (int i = 0; i < dsize; i++)
				dn[i] = den->limbs[i];
			for (int i = 0; i < nsize; i++)
				rem[i] = num->limbs[i];
			rem[nsize] = 0;
		}
		int nn = nsize + 1;
		mpi_limb_t top = limbs_divrem(quot, 0, rem, nn, dn, dsize);
		quot[nn - dsize] = top;
		qsize = normalized_size(quot, nn - dsize + 1);
		if (s)
			limbs_shr(rem, rem, dsize, s);
		rsize = normalized_size(rem, dsize);
	}
	mpi_limbs_free(dn);

	if (q)
		install(q, quot, nsize - dsize + 2, qsize, (nsign ^ dsign) != 0);
	else
		mpi_limbs_free(quot);
	install(r, rem, nsize + 1, rsize, nsign);
	return 0;
}

int mpi_divmod_floor(mpi *q, mpi *r, mpi *num, mpi *den)
{
	mpi *dup = nullptr;
	if (den == q || den == r) {
		dup = mpi_dup(den);
		if (!dup)
			return -ENOMEM;
		den = dup;
	}
	int nsign = num->sign;
	int err = mpi_divmod_trunc(q, r, num, den);
	if (!err && (!nsign != !den->sign) && r->used_limbs) {
		err = mpi_sub_ui(q, q, 1);
		if (!err)
			err = mpi_add(r, r, den);
	}
	mpi_free(dup);
	return err;
}

int mpi_div_floor(mpi *q, mpi *num, mpi *den)
{
	mpi *tmp = mpi_alloc((unsigned int)q->used_limbs);
	if (!tmp)
		return -ENOMEM;
	int err = mpi_divmod_floor(q, tmp, num, den);
	mpi_free(tmp);
	return err;
}

int mpi_rem_trunc(mpi *r, mpi *num, mpi *den) { return mpi_divmod_trunc(nullptr, r, num, den); }

int mpi_rem_floor(mpi *r, mpi *num, mpi *den)
{
	mpi *dup = nullptr;
	if (den == r) {
		dup = mpi_dup(den);
		if (!dup)
			return -ENOMEM;
		den = dup;
	}
	int nsign = num->sign;
	int err = mpi_divmod_trunc(nullptr, r, num, den);
	if (!err && (!nsign != !den->sign) && r->used_limbs)
		err = mpi_add(r, r, den);
	mpi_free(dup);
	return err;
}

int mpi_modulo(mpi *r, mpi *num, mpi *m) { return mpi_rem_floor(r, num, m); }

int mpi_addm(mpi *w, mpi *u, mpi *v, mpi *m)
{
	int err = mpi_add(w, u, v);
	return err ? err : mpi_modulo(w, w, m);
}

int mpi_subm(mpi *w, mpi *u, mpi *v, mpi *m)
{
	int err = mpi_sub(w, u, v);
	return err ? err : mpi_modulo(w, w, m);
}

int mpi_mulm(mpi *w, mpi *u, mpi *v, mpi *m)
{
	int err = mpi_mul(w, u, v);
	return err ? err : mpi_rem_trunc(w, w, m);
}
} // namespace vorix
