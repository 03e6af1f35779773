// Elliptic-curve arithmetic: a curve context with an exchangeable table of
// field operations, fast reductions for 2^255 - 19 and 2^448 - 2^224 - 1
// (folding 2^255 = 19 and 2^448 = 2^224 + 1, corrections by masks rather
// than branches), affine conversion, doubling, addition, scalar
// multiplication (Edwards double-and-add, Montgomery ladder with
// constant-time swaps, Weierstrass signed binary method) and the on-curve
// test. A context and its scratch values serve one user at a time.
//
// The special reductions require operands of exactly the prime's limb
// count; any other size is reported ("... different sizes") and refused
// with -EINVAL without touching memory beyond the operands.
#include <vorix/errno.h>
#include <vorix/mpi_ec.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

namespace vorix {
#define TRY(expr)                        \
	do {                             \
		if ((err = (expr)) != 0) \
			goto out;        \
	} while (0)
#define NEW(p, expr)                   \
	do {                           \
		if (!((p) = (expr))) { \
			err = -ENOMEM; \
			goto out;      \
		}                      \
	} while (0)

static const char P25519_HEX[] = "0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED";
static const char P448_HEX[] = "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
			       "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
// x-coordinates of the two points of order 8 of Curve25519.
static const char C25519_ORDER8_1[] = "0x00B8495F16056286FDB1329CEB8D09DA6AC49FF1FAE35616AEB8413B7C7AEBE0";
static const char C25519_ORDER8_2[] = "0x57119FD0DD4E22D8868E1C58C45C44045BEF839C55B1D0B1248C50A3BC959C5F";

int mpi_point_init(mpi_point *p)
{
	p->x = mpi_alloc(0);
	p->y = mpi_alloc(0);
	p->z = mpi_alloc(0);
	if (p->x && p->y && p->z)
		return 0;
	mpi_point_free_parts(p);
	return -ENOMEM;
}

void mpi_point_free_parts(mpi_point *p)
{
	mpi_free(p->x);
	p->x = nullptr;
	mpi_free(p->y);
	p->y = nullptr;
	mpi_free(p->z);
	p->z = nullptr;
}

mpi_point *mpi_point_new(unsigned int nbits)
{
	mpi_point *p = static_cast<mpi_point *>(kmalloc(sizeof(*p), GFP_KERNEL));
	if (p && mpi_point_init(p)) {
		kfree(p);
		p = nullptr;
	}
	return p;
}

void mpi_point_release(mpi_point *p)
{
	if (!p)
		return;
	mpi_point_free_parts(p);
	kfree(p);
}

static int point_set(mpi_point *d, mpi_point *s)
{
	if (!mpi_set(d->x, s->x) || !mpi_set(d->y, s->y) || !mpi_set(d->z, s->z))
		return -ENOMEM;
	return 0;
}

static int point_set_ui(mpi_point *d, unsigned int x, unsigned int y, unsigned int z)
{
	if (!mpi_set_ui(d->x, x) || !mpi_set_ui(d->y, y) || !mpi_set_ui(d->z, z))
		return -ENOMEM;
	return 0;
}

static int ec_reduce(mpi *w, ec_context *ctx)
{
	if (ctx->p_barrett)
		return mpi_barrett_reduce(w, w, ctx->p_barrett);
	return mpi_modulo(w, w, ctx->p);
}

static int ec_field_add(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	int err = mpi_add(w, u, v);
	return err ? err : ec_reduce(w, ctx);
}

static int ec_field_sub(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	int err = mpi_sub(w, u, v);
	while (!err && w->sign)
		err = mpi_add(w, w, ctx->p);
	return err;
}

static int ec_field_mul(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	int err = mpi_mul(w, u, v);
	return err ? err : ec_reduce(w, ctx);
}

static int ec_field_sqr(mpi *w, mpi *u, ec_context *ctx) { return ec_field_mul(w, u, u, ctx); }

static int ec_field_dbl(mpi *w, mpi *u, ec_context *ctx)
{
	int err = mpi_shl(w, u, 1);
	return err ? err : ec_reduce(w, ctx);
}

// Masked conditional add (or subtract) of p: always performed, with p's
// limbs ANDed with an all-ones or all-zeros mask.
static mpi_limb_t masked_add(mpi_limb_t *w, const mpi_limb_t *p, int n, mpi_limb_t cond, bool subtract)
{
	mpi_limb_t tmp[14];
	mpi_limb_t mask = (mpi_limb_t)0 - cond;
	for (int i = 0; i < n; i++)
		tmp[i] = p[i] & mask;
	return subtract ? limbs_sub(w, w, tmp, n) : limbs_add(w, w, tmp, n);
}

static bool sizes_ok(const char *who, int n, mpi *w, mpi *u, mpi *v)
{
	if (u->used_limbs != n || v->used_limbs != n) {
		printk("%s: different sizes\n", who);
		return false;
	}
	return mpi_grow(w, (unsigned int)n) == 0;
}

static int addm_25519(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("addm_25519", 8, w, u, v))
		return -EINVAL;
	mpi_limb_t *wp = w->limbs;
	limbs_add(wp, u->limbs, v->limbs, 8);
	mpi_limb_t borrow = limbs_sub(wp, wp, ctx->p->limbs, 8);
	masked_add(wp, ctx->p->limbs, 8, borrow, false);
	wp[7] &= 0x7fffffffu;
	w->used_limbs = 8;
	w->sign = 0;
	return 0;
}

static int subm_25519(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("subm_25519", 8, w, u, v))
		return -EINVAL;
	mpi_limb_t *wp = w->limbs;
	mpi_limb_t borrow = limbs_sub(wp, u->limbs, v->limbs, 8);
	masked_add(wp, ctx->p->limbs, 8, borrow, false);
	wp[7] &= 0x7fffffffu;
	w->used_limbs = 8;
	w->sign = 0;
	return 0;
}

static int mulm_25519(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("mulm_25519", 8, w, u, v))
		return -EINVAL;
	mpi_limb_t n[16], hi[9], m[9];
	int err = limbs_mul_n(n, u->limbs, v->limbs, 8);
	if (err)
		return err;
	mpi_limb_t *wp = w->limbs;
	for (int i = 0; i < 8; i++)
		wp[i] = n[i];
	wp[7] &= 0x7fffffffu;
	// hi = n >> 255
	for (int i = 0; i < 8; i++)
		hi[i] = (n[7 + i] >> 31) | (n[8 + i] << 1);
	// m = 19 hi = (hi << 4) + hi + hi + hi, overflow in m[8]
	m[8] = limbs_shl(m, hi, 8, 4);
	m[8] += limbs_add(m, m, hi, 8);
	m[8] += limbs_add(m, m, hi, 8);
	m[8] += limbs_add(m, m, hi, 8);
	mpi_limb_t c = m[8] + limbs_add(wp, wp, m, 8);
	// 2^256 = 38 and 2^255 = 19 (mod p)
	mpi_limb_t top = wp[7] >> 31;
	wp[7] &= 0x7fffffffu;
	mpi_limb_t add[8] = {38 * c + 19 * top, 0, 0, 0, 0, 0, 0, 0};
	limbs_add(wp, wp, add, 8);
	mpi_limb_t borrow = limbs_sub(wp, wp, ctx->p->limbs, 8);
	masked_add(wp, ctx->p->limbs, 8, borrow, false);
	w->used_limbs = 8;
	w->sign = (u->sign ^ v->sign) != 0 && false;
	return 0;
}

static int dbl_25519(mpi *w, mpi *u, ec_context *ctx) { return addm_25519(w, u, u, ctx); }
static int sqr_25519(mpi *w, mpi *u, ec_context *ctx) { return mulm_25519(w, u, u, ctx); }

static int addm_448(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("addm_448", 14, w, u, v))
		return -EINVAL;
	// Reduced fully (below p), so that a later subtraction that borrows
	// is mended by a single addition of p: subtract p, and add it back
	// unless the sum carried out of 448 bits or the subtraction did not
	// borrow.
	mpi_limb_t carry = limbs_add(w->limbs, u->limbs, v->limbs, 14);
	mpi_limb_t borrow = limbs_sub(w->limbs, w->limbs, ctx->p->limbs, 14);
	masked_add(w->limbs, ctx->p->limbs, 14, borrow & (carry ^ 1), false);
	w->used_limbs = 14;
	w->sign = 0;
	return 0;
}

static int subm_448(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("subm_448", 14, w, u, v))
		return -EINVAL;
	mpi_limb_t borrow = limbs_sub(w->limbs, u->limbs, v->limbs, 14);
	masked_add(w->limbs, ctx->p->limbs, 14, borrow, false);
	w->used_limbs = 14;
	w->sign = 0;
	return 0;
}

static int mulm_448(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	if (!sizes_ok("mulm_448", 14, w, u, v))
		return -EINVAL;
	mpi_limb_t n[28];
	int err = limbs_mul_n(n, u->limbs, v->limbs, 14);
	if (err)
		return err;
	// n = a0 + a1 2^224 + a2 2^448 + a3 2^672 = (a0 + a2 + a3) + (a1 + a2 + 2 a3) 2^224
	const mpi_limb_t *a0 = n, *a1 = n + 7, *a2 = n + 14, *a3 = n + 21;
	mpi_limb_t r[14], t[14] = {};
	mpi_limb_t c = limbs_add(r, a0, a2, 7);
	c += limbs_add(r, r, a3, 7);
	for (int i = 0; i < 7; i++)
		r[7 + i] = a1[i];
	mpi_limb_t c2 = 0;
	for (int i = 7; i < 14 && c; i++) { // carries of the low half into a1
		r[i] += c;
		c = r[i] < c;
	}
	c2 = c;
	c2 += limbs_add(r + 7, r + 7, a2, 7);
	c2 += limbs_add(r + 7, r + 7, a3, 7);
	c2 += limbs_add(r + 7, r + 7, a3, 7);
	// t 2^448 = t + t 2^224; a carry out of that is folded once more.
	t[0] = t[7] = c2;
	mpi_limb_t c3 = limbs_add(r, r, t, 14);
	t[0] = t[7] = c3;
	limbs_add(r, r, t, 14);
	mpi_limb_t borrow = limbs_sub(r, r, ctx->p->limbs, 14);
	masked_add(r, ctx->p->limbs, 14, borrow, false);
	for (int i = 0; i < 14; i++)
		w->limbs[i] = r[i];
	w->used_limbs = 14;
	w->sign = 0;
	return 0;
}

static int dbl_448(mpi *w, mpi *u, ec_context *ctx) { return addm_448(w, u, u, ctx); }
static int sqr_448(mpi *w, mpi *u, ec_context *ctx) { return mulm_448(w, u, u, ctx); }

// Grows a to p's limb count and uses all of them.
static int fit(mpi *a, ec_context *ctx)
{
	int n = ctx->p->used_limbs;
	int used = a->used_limbs;
	int err = mpi_grow(a, (unsigned int)n);
	if (err)
		return err;
	for (int i = used; i < n; i++)
		a->limbs[i] = 0;
	if (a->used_limbs < n)
		a->used_limbs = n;
	return 0;
}

static int ec_point_fit(mpi_point *p, ec_context *ctx)
{
	int err = fit(p->x, ctx);
	if (!err && ctx->model != ec_model_montgomery)
		err = fit(p->y, ctx);
	if (!err)
		err = fit(p->z, ctx);
	return err;
}

static bool p_equals(mpi *p, const char *hex, int *err)
{
	mpi *v = mpi_scanval(hex);
	if (!v) {
		*err = -ENOMEM;
		return false;
	}
	bool eq = mpi_cmp(p, v) == 0;
	mpi_free(v);
	return eq;
}

// A negative parameter becomes p - |x| over p's limbs.
static int make_positive(mpi *x, mpi *p)
{
	if (!x->sign)
		return 0;
	int n = p->used_limbs, used = x->used_limbs;
	int err = mpi_grow(x, (unsigned int)n);
	if (err)
		return err;
	for (int i = used; i < n; i++)
		x->limbs[i] = 0;
	limbs_sub(x->limbs, p->limbs, x->limbs, n);
	x->sign = 0;
	x->used_limbs = n;
	return 0;
}

int mpi_ec_init(ec_context *ctx, ec_model model, ec_dialect dialect, int flags, mpi *p, mpi *a, mpi *b)
{
	int err = 0;
	mpi_normalize(p);
	TRY(make_positive(a, p));
	TRY(make_positive(b, p));

	ctx->model = model;
	ctx->dialect = dialect;
	ctx->flags = (unsigned int)flags;
	ctx->nbits = dialect == ec_dialect_ed25519 ? 256 : mpi_get_nbits(p);
	NEW(ctx->p, mpi_dup(p));
	NEW(ctx->a, mpi_dup(a));
	NEW(ctx->b, mpi_dup(b));
	ctx->valid = 0;
	ctx->d = nullptr;
	ctx->two_inverse = nullptr;
	ctx->p_barrett = nullptr;

	if (model == ec_model_montgomery) {
		bool is25519 = p_equals(p, P25519_HEX, &err);
		TRY(err);
		bool is448 = !is25519 && p_equals(p, P448_HEX, &err);
		TRY(err);
		if (is25519 || is448) {
			int i = 0;
			NEW(ctx->scratch[i++], mpi_dup(p));
			NEW(ctx->scratch[i++], mpi_alloc_with_ui(0));
			NEW(ctx->scratch[i++], mpi_alloc_with_ui(1));
			if (is25519) {
				NEW(ctx->scratch[i++], mpi_scanval(C25519_ORDER8_1));
				NEW(ctx->scratch[i++], mpi_scanval(C25519_ORDER8_2));
			}
			NEW(ctx->scratch[i], mpi_dup(p));
			TRY(mpi_sub_ui(ctx->scratch[i], ctx->scratch[i], 1));
			i++;
			NEW(ctx->scratch[i], mpi_dup(p));
			TRY(mpi_add_small(ctx->scratch[i], ctx->scratch[i], 1));
		}
	} else {
		for (int i = 0; i < EC_SCRATCH; i++)
			NEW(ctx->scratch[i], mpi_alloc_same_size(p));
	}

	ctx->ops = {ec_field_add, ec_field_sub, ec_field_mul, ec_field_sqr, ec_field_dbl};
	{
		bool is25519 = p_equals(p, P25519_HEX, &err);
		TRY(err);
		bool is448 = !is25519 && p_equals(p, P448_HEX, &err);
		TRY(err);
		if (is25519)
			ctx->ops = {addm_25519, subm_25519, mulm_25519, sqr_25519, dbl_25519};
		else if (is448)
			ctx->ops = {addm_448, subm_448, mulm_448, sqr_448, dbl_448};
		if (is25519 || is448) {
			TRY(fit(ctx->a, ctx));
			TRY(fit(ctx->b, ctx));
			for (int i = 0; i < EC_SCRATCH; i++)
				if (ctx->scratch[i])
					TRY(fit(ctx->scratch[i], ctx));
		}
	}
	return 0;
out:
	mpi_ec_deinit(ctx);
	return err;
}

void mpi_ec_deinit(ec_context *ctx)
{
	mpi_barrett_release(ctx->p_barrett);
	ctx->p_barrett = nullptr;
	mpi_free(ctx->p);
	mpi_free(ctx->a);
	mpi_free(ctx->b);
	ctx->p = ctx->a = ctx->b = nullptr;
	mpi_point_release(ctx->g);
	mpi_point_release(ctx->q);
	ctx->g = ctx->q = nullptr;
	mpi_free(ctx->n);
	mpi_free(ctx->d);
	mpi_free(ctx->two_inverse);
	ctx->n = ctx->d = ctx->two_inverse = nullptr;
	for (int i = 0; i < EC_SCRATCH; i++) {
		mpi_free(ctx->scratch[i]);
		ctx->scratch[i] = nullptr;
	}
}

// x = a^-1 mod p; an absent inverse is reported and x left as it was.
static int ec_invm(mpi *x, mpi *a, ec_context *ctx)
{
	int r = mpi_invm(x, a, ctx->p);
	if (r < 0)
		return r;
	if (!r)
		pr_err("ec_invm: inverse does not exist:\n");
	return 0;
}

static int ec_mulm_generic(mpi *w, mpi *u, mpi *v, ec_context *ctx)
{
	int err = mpi_mul(w, u, v);
	return err ? err : ec_reduce(w, ctx);
}

int mpi_ec_get_affine(mpi *x, mpi *y, mpi_point *point, ec_context *ctx)
{
	if (!mpi_cmp_ui(point->z, 0))
		return -1;

	int err = 0;
	mpi *z1 = nullptr, *z2 = nullptr, *z3 = nullptr;
	switch (ctx->model) {
	case ec_model_montgomery:
		if (x && !mpi_set(x, point->x))
			return -ENOMEM;
		if (y) {
			pr_err("%s: Getting Y-coordinate on %s is not supported\n", "mpi_ec_get_affine", "Montgomery");
			return -1;
		}
		return 0;
	case ec_model_edwards:
		NEW(z1, mpi_alloc(0));
		TRY(ec_invm(z1, point->z, ctx));
		TRY(fit(z1, ctx));
		if (x) {
			TRY(fit(x, ctx));
			TRY(ctx->ops.mulm(x, point->x, z1, ctx));
		}
		if (y) {
			TRY(fit(y, ctx));
			TRY(ctx->ops.mulm(y, point->y, z1, ctx));
		}
		break;
	case ec_model_weierstrass:
		NEW(z1, mpi_alloc(0));
		NEW(z2, mpi_alloc(0));
		TRY(ec_invm(z1, point->z, ctx));
		TRY(ec_mulm_generic(z2, z1, z1, ctx));
		if (x)
			TRY(ec_mulm_generic(x, point->x, z2, ctx));
		if (y) {
			NEW(z3, mpi_alloc(0));
			TRY(ec_mulm_generic(z3, z2, z1, ctx));
			TRY(ec_mulm_generic(y, point->y, z3, ctx));
		}
		break;
	default:
		return -1;
	}
out:
	mpi_free(z1);
	mpi_free(z2);
	mpi_free(z3);
	return err;
}

// Products reduced, differences brought back up by p (Weierstrass forms).
static int w_mul(mpi *w, mpi *u, mpi *v, ec_context *ctx) { return ec_mulm_generic(w, u, v, ctx); }
static int w_mul_const(mpi *w, mpi *u, int sel, ec_context *ctx)
{
	mpi *c = mpi_const(sel);
	return c ? ec_mulm_generic(w, u, c, ctx) : -EINVAL;
}
static int w_sub(mpi *w, mpi *u, mpi *v, ec_context *ctx) { return ec_field_sub(w, u, v, ctx); }
static int w_add(mpi *w, mpi *u, mpi *v, ec_context *ctx) { return ec_field_add(w, u, v, ctx); }

static int dup_weierstrass(mpi_point *result, mpi_point *point, ec_context *ctx)
{
	int err = 0;
	mpi *t1 = nullptr, *t2 = nullptr, *t3 = nullptr, *x3 = nullptr, *y3 = nullptr, *z3 = nullptr, *l1 = nullptr,
	    *l2 = nullptr;

	if (!mpi_cmp_ui(point->y, 0) || !mpi_cmp_ui(point->z, 0))
		return point_set_ui(result, 1, 1, 0);

	NEW(t1, mpi_alloc(0));
	NEW(t2, mpi_alloc(0));
	NEW(t3, mpi_alloc(0));
	NEW(x3, mpi_alloc(0));
	NEW(y3, mpi_alloc(0));
	NEW(z3, mpi_alloc(0));
	NEW(l1, mpi_alloc(0));
	NEW(l2, mpi_alloc(0));

	if (!(ctx->valid & 1)) {
		TRY(mpi_sub_ui(t1, ctx->p, 3));
		ctx->a_is_p_minus_3 = !mpi_cmp(ctx->a, t1);
		ctx->valid |= 1;
	}
	if (ctx->a_is_p_minus_3) {
		// L1 = 3 (X - Z^2)(X + Z^2)
		TRY(w_mul(t1, point->z, point->z, ctx));
		TRY(w_sub(t2, point->x, t1, ctx));
		TRY(w_add(t1, point->x, t1, ctx));
		TRY(w_mul(l1, t1, t2, ctx));
		TRY(w_mul_const(l1, l1, MPI_C_THREE, ctx));
	} else {
		// L1 = 3 X^2 + a Z^4
		TRY(w_mul(t1, point->x, point->x, ctx));
		TRY(w_mul_const(l1, t1, MPI_C_THREE, ctx));
		mpi *four = mpi_const(MPI_C_FOUR);
		if (!four) {
			err = -EINVAL;
			goto out;
		}
		TRY(mpi_powm(t1, point->z, four, ctx->p));
		TRY(w_mul(t1, t1, ctx->a, ctx));
		TRY(w_add(l1, l1, t1, ctx));
	}
	// Z3 = 2 Y Z
	TRY(w_mul(z3, point->y, point->z, ctx));
	TRY(w_mul_const(z3, z3, MPI_C_TWO, ctx));
	// L2 = 4 X Y^2
	TRY(w_mul(t2, point->y, point->y, ctx));
	TRY(w_mul(l2, t2, point->x, ctx));
	TRY(w_mul_const(l2, l2, MPI_C_FOUR, ctx));
	// X3 = L1^2 - 2 L2
	TRY(w_mul(x3, l1, l1, ctx));
	TRY(w_mul_const(t1, l2, MPI_C_TWO, ctx));
	TRY(w_sub(x3, x3, t1, ctx));
	// L3 = 8 Y^4
	TRY(w_mul(t2, t2, t2, ctx));
	TRY(w_mul_const(t3, t2, MPI_C_EIGHT, ctx));
	// Y3 = L1 (L2 - X3) - L3
	TRY(w_sub(y3, l2, x3, ctx));
	TRY(w_mul(y3, y3, l1, ctx));
	TRY(w_sub(y3, y3, t3, ctx));

	if (!mpi_set(result->x, x3) || !mpi_set(result->y, y3) || !mpi_set(result->z, z3))
		err = -ENOMEM;
out:
	mpi_free(t1);
	mpi_free(t2);
	mpi_free(t3);
	mpi_free(x3);
	mpi_free(y3);
	mpi_free(z3);
	mpi_free(l1);
	mpi_free(l2);
	return err;
}

static int dup_edwards(mpi_point *result, mpi_point *point, ec_context *ctx)
{
	int err = 0;
	mpi *B = nullptr, *C = nullptr, *D = nullptr, *E = nullptr, *F = nullptr, *H = nullptr, *J = nullptr,
	    *x3 = nullptr;
	ec_field_ops &f = ctx->ops;

	NEW(B, mpi_alloc(0));
	NEW(C, mpi_alloc(0));
	NEW(D, mpi_alloc(0));
	NEW(E, mpi_alloc(0));
	NEW(F, mpi_alloc(0));
	NEW(H, mpi_alloc(0));
	NEW(J, mpi_alloc(0));
	NEW(x3, mpi_alloc(0));
	TRY(ec_point_fit(result, ctx));
	TRY(fit(B, ctx));
	TRY(fit(C, ctx));
	TRY(fit(D, ctx));
	TRY(fit(E, ctx));
	TRY(fit(F, ctx));
	TRY(fit(H, ctx));
	TRY(fit(J, ctx));
	TRY(fit(x3, ctx));

	TRY(f.addm(B, point->x, point->y, ctx)); // B = (X + Y)^2
	TRY(f.pow2(B, B, ctx));
	TRY(f.pow2(C, point->x, ctx)); // M = X^2
	TRY(f.pow2(D, point->y, ctx)); // D = Y^2
	if (ctx->dialect == ec_dialect_ed25519) // E = -M or a M
		TRY(f.subm(E, ctx->p, C, ctx));
	else
		TRY(f.mulm(E, ctx->a, C, ctx));
	TRY(f.addm(F, E, D, ctx));      // F = E + D
	TRY(f.pow2(H, point->z, ctx)); // H = Z^2
	TRY(f.mul2(J, H, ctx));        // J = F - 2H
	TRY(f.subm(J, F, J, ctx));
	TRY(f.subm(x3, B, C, ctx)); // X3 = (B - M - D) J
	TRY(f.subm(x3, x3, D, ctx));
	TRY(f.mulm(x3, x3, J, ctx));
	TRY(f.subm(B, E, D, ctx)); // Y3 = F (E - D)
	TRY(f.mulm(result->y, F, B, ctx));
	TRY(f.mulm(result->z, F, J, ctx)); // Z3 = F J
	if (!mpi_set(result->x, x3))
		err = -ENOMEM;
out:
	mpi_free(B);
	mpi_free(C);
	mpi_free(D);
	mpi_free(E);
	mpi_free(F);
	mpi_free(H);
	mpi_free(J);
	mpi_free(x3);
	return err;
}

int mpi_ec_dup_point(mpi_point *result, mpi_point *point, ec_context *ctx)
{
	switch (ctx->model) {
	case ec_model_weierstrass:
		return dup_weierstrass(result, point, ctx);
	case ec_model_edwards:
		return dup_edwards(result, point, ctx);
	default:
		pr_err("%s: %s not yet supported\n", "mpi_ec_dup_point", "Montgomery");
		return 0;
	}
}

static int add_weierstrass(mpi_point *result, mpi_point *p1, mpi_point *p2, ec_context *ctx)
{
	mpi *x1 = p1->x, *y1 = p1->y, *z1 = p1->z, *x2 = p2->x, *y2 = p2->y, *z2 = p2->z;
	mpi *l[10] = {};
	mpi *x3 = nullptr, *y3 = nullptr, *z3 = nullptr, *t1 = nullptr, *t2 = nullptr;
	int err = 0;

	if (!mpi_cmp(x1, x2) && !mpi_cmp(y1, y2) && !mpi_cmp(z1, z2))
		return dup_weierstrass(result, p1, ctx);
	if (!mpi_cmp_ui(z1, 0))
		return point_set(result, p2);
	if (!mpi_cmp_ui(z2, 0))
		return point_set(result, p1);

	for (int i = 1; i < 10; i++)
		NEW(l[i], mpi_alloc(0));
	NEW(x3, mpi_alloc(0));
	NEW(y3, mpi_alloc(0));
	NEW(z3, mpi_alloc(0));
	NEW(t1, mpi_alloc(0));
	NEW(t2, mpi_alloc(0));
	{
		bool z1_one = !mpi_cmp_ui(z1, 1), z2_one = !mpi_cmp_ui(z2, 1);
		mpi *three = mpi_const(MPI_C_THREE);
		if (!three) {
			err = -EINVAL;
			goto out;
		}
		// l1 = X1 Z2^2, l2 = X2 Z1^2
		if (z2_one) {
			TRY(mpi_set(l[1], x1) ? 0 : -ENOMEM);
		} else {
			TRY(w_mul(l[1], z2, z2, ctx));
			TRY(w_mul(l[1], l[1], x1, ctx));
		}
		if (z1_one) {
			TRY(mpi_set(l[2], x2) ? 0 : -ENOMEM);
		} else {
			TRY(w_mul(l[2], z1, z1, ctx));
			TRY(w_mul(l[2], l[2], x2, ctx));
		}
		TRY(w_sub(l[3], l[1], l[2], ctx)); // l3 = l1 - l2
		// l4 = Y1 Z2^3, l5 = Y2 Z1^3
		TRY(mpi_powm(l[4], z2, three, ctx->p));
		TRY(w_mul(l[4], l[4], y1, ctx));
		TRY(mpi_powm(l[5], z1, three, ctx->p));
		TRY(w_mul(l[5], l[5], y2, ctx));
		TRY(w_sub(l[6], l[4], l[5], ctx)); // l6 = l4 - l5

		if (!mpi_cmp_ui(l[3], 0)) {
			if (!mpi_cmp_ui(l[6], 0))
				err = dup_weierstrass(result, p1, ctx);
			else
				err = point_set_ui(result, 1, 1, 0);
			goto out;
		}
		TRY(w_add(l[7], l[1], l[2], ctx)); // l7 = l1 + l2
		TRY(w_add(l[8], l[4], l[5], ctx)); // l8 = l4 + l5
		TRY(w_mul(z3, z1, z2, ctx));       // Z3 = Z1 Z2 l3
		TRY(w_mul(z3, z3, l[3], ctx));
		TRY(w_mul(t1, l[6], l[6], ctx)); // X3 = l6^2 - l7 l3^2
		TRY(w_mul(t2, l[3], l[3], ctx));
		TRY(w_mul(t2, t2, l[7], ctx));
		TRY(w_sub(x3, t1, t2, ctx));
		TRY(w_mul(t1, x3, mpi_const(MPI_C_TWO), ctx)); // l9 = l7 l3^2 - 2 X3
		TRY(w_sub(l[9], t2, t1, ctx));
		TRY(w_mul(l[9], l[9], l[6], ctx)); // Y3 = (l9 l6 - l8 l3^3) / 2
		TRY(mpi_powm(t1, l[3], three, ctx->p));
		TRY(w_mul(t1, t1, l[8], ctx));
		TRY(w_sub(y3, l[9], t1, ctx));
		if (!(ctx->valid & 2)) {
			NEW(ctx->two_inverse, mpi_alloc(0));
			TRY(ec_invm(ctx->two_inverse, mpi_const(MPI_C_TWO), ctx));
			ctx->valid |= 2;
		}
		TRY(w_mul(y3, y3, ctx->two_inverse, ctx));
		if (!mpi_set(result->x, x3) || !mpi_set(result->y, y3) || !mpi_set(result->z, z3))
			err = -ENOMEM;
	}
out:
	for (mpi *m : l)
		mpi_free(m);
	mpi_free(x3);
	mpi_free(y3);
	mpi_free(z3);
	mpi_free(t1);
	mpi_free(t2);
	return err;
}

static int add_edwards(mpi_point *result, mpi_point *p1, mpi_point *p2, ec_context *ctx)
{
	int err = 0;
	mpi *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr, *E = nullptr, *F = nullptr, *G = nullptr,
	    *tmp = nullptr, *x3 = nullptr, *y3 = nullptr;
	ec_field_ops &f = ctx->ops;

	TRY(ec_point_fit(result, ctx));
	NEW(A, mpi_alloc(0));
	NEW(B, mpi_alloc(0));
	NEW(C, mpi_alloc(0));
	NEW(D, mpi_alloc(0));
	NEW(E, mpi_alloc(0));
	NEW(F, mpi_alloc(0));
	NEW(G, mpi_alloc(0));
	NEW(tmp, mpi_alloc(0));
	NEW(x3, mpi_alloc(0));
	NEW(y3, mpi_alloc(0));
	{
		mpi *all[] = {A, B, C, D, E, F, G, tmp, x3, y3};
		for (mpi *m : all)
			TRY(fit(m, ctx));
	}

	TRY(f.mulm(A, p1->z, p2->z, ctx)); // A = Z1 Z2
	TRY(f.pow2(B, A, ctx));             // B = A^2
	TRY(f.mulm(C, p1->x, p2->x, ctx)); // M = X1 X2
	TRY(f.mulm(D, p1->y, p2->y, ctx)); // D = Y1 Y2
	TRY(f.mulm(E, ctx->b, C, ctx));     // E = b M D
	TRY(f.mulm(E, E, D, ctx));
	TRY(f.subm(F, B, E, ctx)); // F = B - E
	TRY(f.addm(G, B, E, ctx)); // G = B + E
	// X3 = A F ((X1 + Y1)(X2 + Y2) - M - D)
	TRY(f.addm(tmp, p1->x, p1->y, ctx));
	TRY(f.addm(x3, p2->x, p2->y, ctx));
	TRY(f.mulm(x3, x3, tmp, ctx));
	TRY(f.subm(x3, x3, C, ctx));
	TRY(f.subm(x3, x3, D, ctx));
	TRY(f.mulm(x3, x3, F, ctx));
	TRY(f.mulm(x3, x3, A, ctx));
	// Y3 = A G (D + M) for ed25519, else A G (D - a M)
	if (ctx->dialect == ec_dialect_ed25519) {
		TRY(f.addm(y3, D, C, ctx));
	} else {
		TRY(f.mulm(y3, ctx->a, C, ctx));
		TRY(f.subm(y3, D, y3, ctx));
	}
	TRY(f.mulm(y3, y3, G, ctx));
	TRY(f.mulm(y3, y3, A, ctx));
	TRY(f.mulm(result->z, F, G, ctx)); // Z3 = F G
	if (!mpi_set(result->x, x3) || !mpi_set(result->y, y3))
		err = -ENOMEM;
out:
	mpi_free(A);
	mpi_free(B);
	mpi_free(C);
	mpi_free(D);
	mpi_free(E);
	mpi_free(F);
	mpi_free(G);
	mpi_free(tmp);
	mpi_free(x3);
	mpi_free(y3);
	return err;
}

int mpi_ec_add_points(mpi_point *result, mpi_point *p1, mpi_point *p2, ec_context *ctx)
{
	switch (ctx->model) {
	case ec_model_weierstrass:
		return add_weierstrass(result, p1, p2, ctx);
	case ec_model_edwards:
		return add_edwards(result, p1, p2, ctx);
	default:
		pr_err("%s: %s not yet supported\n", "mpi_ec_add_points", "Montgomery");
		return 0;
	}
}

// One step of the x-only ladder (RFC 7748, with a in the role of a24):
// (prd, sum) = (2 P2, P2 + P3) given the difference's x-coordinate dif_x.
static int montgomery_ladder(mpi_point *prd, mpi_point *sum, mpi_point *p1, mpi_point *p2, mpi *dif_x,
			     ec_context *ctx, mpi **t)
{
	ec_field_ops &f = ctx->ops;
	int err = 0;
	mpi *S = t[0], *D = t[1], *A = t[2], *B = t[3], *SB = t[4], *DA = t[5];
	mpi *AA = t[6], *BB = t[7], *E = t[8];

	TRY(f.addm(S, p2->x, p2->z, ctx));
	TRY(f.subm(D, p2->x, p2->z, ctx));
	TRY(f.addm(A, p1->x, p1->z, ctx));
	TRY(f.subm(B, p1->x, p1->z, ctx));
	TRY(f.mulm(SB, B, S, ctx));
	TRY(f.mulm(DA, A, D, ctx));
	TRY(f.pow2(AA, A, ctx));
	TRY(f.pow2(BB, B, ctx));
	TRY(f.addm(sum->x, SB, DA, ctx));
	TRY(f.pow2(sum->x, sum->x, ctx));
	TRY(f.subm(sum->z, SB, DA, ctx));
	TRY(f.pow2(sum->z, sum->z, ctx));
	TRY(f.mulm(sum->z, sum->z, dif_x, ctx));
	TRY(f.mulm(prd->x, AA, BB, ctx));
	TRY(f.subm(E, AA, BB, ctx));
	TRY(f.mulm(prd->z, ctx->a, E, ctx));
	TRY(f.addm(prd->z, prd->z, AA, ctx));
	TRY(f.mulm(prd->z, prd->z, E, ctx));
out:
	return err;
}

static int mul_montgomery(mpi_point *result, mpi *scalar, mpi_point *point, ec_context *ctx)
{
	int err = 0;
	mpi *work[12] = {};
	mpi *t[9] = {};
	mpi *x1 = nullptr, *zinv = nullptr;
	mpi_point p[4];
	mpi_point *q1 = &p[0], *q2 = &p[1], *prd = &p[2], *sum = &p[3];
	unsigned int nbits = mpi_get_nbits(scalar);

	for (auto &m : work) {
		NEW(m, mpi_alloc(0));
		TRY(fit(m, ctx));
	}
	for (auto &m : t) {
		NEW(m, mpi_alloc(0));
		TRY(fit(m, ctx));
	}
	for (int i = 0; i < 4; i++) {
		p[i].x = work[3 * i];
		p[i].y = work[3 * i + 1];
		p[i].z = work[3 * i + 2];
	}
	NEW(x1, mpi_dup(point->x));
	TRY(fit(x1, ctx));
	NEW(zinv, mpi_alloc(0));

	// P1 = (1, -, 0), P2 = (x, -, 1)
	q1->x->limbs[0] = 1;
	q1->z->limbs[0] = 0;
	for (int i = 0; i < ctx->p->used_limbs; i++)
		q2->x->limbs[i] = x1->limbs[i];
	q2->z->limbs[0] = 1;

	for (int j = (int)nbits - 1; j >= 0; j--) {
		unsigned int bit = (unsigned int)mpi_test_bit(scalar, (unsigned int)j);
		mpi_cond_swap(q1->x, q2->x, bit);
		mpi_cond_swap(q1->z, q2->z, bit);
		TRY(montgomery_ladder(prd, sum, q1, q2, x1, ctx, t));
		mpi_cond_swap(prd->x, sum->x, bit);
		mpi_cond_swap(prd->z, sum->z, bit);
		mpi_point *tmp = q1;
		q1 = prd;
		prd = tmp;
		tmp = q2;
		q2 = sum;
		sum = tmp;
	}
	if (nbits & 1) {
		// Bring the values back into the storage of p[0] and p[1].
		mpi_cond_swap(prd->x, q1->x, 1);
		mpi_cond_swap(prd->z, q1->z, 1);
		mpi_point *tmp = q1;
		q1 = prd;
		prd = tmp;
	}

	result->y->used_limbs = 0;
	mpi_normalize(q1->z);
	if (!mpi_cmp_ui(q1->z, 0)) {
		TRY(point_set_ui(result, 1, 0, 0));
		result->y->used_limbs = 0;
	} else {
		TRY(ec_invm(zinv, q1->z, ctx));
		TRY(mpi_mul(result->x, q1->x, zinv));
		TRY(ec_reduce(result->x, ctx));
		TRY(mpi_set_ui(result->z, 1) ? 0 : -ENOMEM);
	}
out:
	for (auto m : work)
		mpi_free(m);
	for (auto m : t)
		mpi_free(m);
	mpi_free(x1);
	mpi_free(zinv);
	return err;
}

static int mul_edwards(mpi_point *result, mpi *scalar, mpi_point *point, ec_context *ctx)
{
	int err = 0;
	unsigned int nbits = mpi_cmp(scalar, ctx->p) < 0 ? mpi_get_nbits(ctx->p) : mpi_get_nbits(scalar);
	TRY(point_set_ui(result, 0, 1, 1));
	TRY(ec_point_fit(result, ctx));
	TRY(ec_point_fit(point, ctx));
	for (int j = (int)nbits - 1; j >= 0; j--) {
		TRY(dup_edwards(result, result, ctx));
		if (mpi_test_bit(scalar, (unsigned int)j))
			TRY(add_edwards(result, result, point, ctx));
	}
out:
	return err;
}

static int mul_weierstrass(mpi_point *result, mpi *scalar, mpi_point *point, ec_context *ctx)
{
	int err = 0;
	mpi *k = nullptr, *h = nullptr, *x1 = nullptr, *y1 = nullptr, *z1 = nullptr, *z2 = nullptr, *z3 = nullptr;
	mpi_point p1 = {}, p1inv = {};

	NEW(k, mpi_dup(scalar));
	NEW(y1, mpi_dup(point->y));
	if (k->sign) {
		k->sign = 0;
		TRY(ec_field_sub(y1, ctx->p, y1, ctx));
	}
	NEW(x1, mpi_alloc(0));
	if (!mpi_cmp_ui(point->z, 1)) {
		TRY(mpi_set(x1, point->x) ? 0 : -ENOMEM);
	} else {
		NEW(z1, mpi_alloc(0));
		NEW(z2, mpi_alloc(0));
		NEW(z3, mpi_alloc(0));
		TRY(ec_invm(z1, point->z, ctx));
		TRY(w_mul(z2, z1, z1, ctx));
		TRY(w_mul(z3, z2, z1, ctx));
		TRY(w_mul(x1, point->x, z2, ctx));
		TRY(w_mul(y1, y1, z3, ctx));
	}
	NEW(h, mpi_alloc(0));
	TRY(mpi_mul(h, k, mpi_const(MPI_C_THREE)));
	{
		unsigned int loops = mpi_get_nbits(h);
		if (loops < 2) {
			TRY(point_set_ui(result, 0, 0, 0));
			goto out;
		}
		TRY(mpi_set(result->x, point->x) ? 0 : -ENOMEM);
		TRY(mpi_set(result->y, y1) ? 0 : -ENOMEM);
		TRY(mpi_set(result->z, point->z) ? 0 : -ENOMEM);
		TRY(mpi_point_init(&p1));
		TRY(mpi_point_init(&p1inv));
		TRY(mpi_set(p1.x, x1) ? 0 : -ENOMEM);
		TRY(mpi_set(p1.y, y1) ? 0 : -ENOMEM);
		TRY(mpi_set_ui(p1.z, 1) ? 0 : -ENOMEM);
		TRY(mpi_set(p1inv.x, x1) ? 0 : -ENOMEM);
		TRY(ec_field_sub(p1inv.y, ctx->p, y1, ctx));
		TRY(mpi_set_ui(p1inv.z, 1) ? 0 : -ENOMEM);
		for (int i = (int)loops - 2; i > 0; i--) {
			TRY(dup_weierstrass(result, result, ctx));
			int hb = mpi_test_bit(h, (unsigned int)i), kb = mpi_test_bit(k, (unsigned int)i);
			if (hb && !kb)
				TRY(add_weierstrass(result, result, &p1, ctx));
			if (!hb && kb)
				TRY(add_weierstrass(result, result, &p1inv, ctx));
		}
	}
out:
	mpi_point_free_parts(&p1);
	mpi_point_free_parts(&p1inv);
	mpi_free(k);
	mpi_free(h);
	mpi_free(x1);
	mpi_free(y1);
	mpi_free(z1);
	mpi_free(z2);
	mpi_free(z3);
	return err;
}

int mpi_ec_mul_point(mpi_point *result, mpi *scalar, mpi_point *point, ec_context *ctx)
{
	switch (ctx->model) {
	case ec_model_edwards:
		return mul_edwards(result, scalar, point, ctx);
	case ec_model_montgomery:
		return mul_montgomery(result, scalar, point, ctx);
	default:
		return mul_weierstrass(result, scalar, point, ctx);
	}
}

int mpi_ec_curve_point(mpi_point *point, ec_context *ctx)
{
	int res = 0, err = 0;
	mpi *x = nullptr, *y = nullptr, *w = nullptr, *xx = nullptr;

	if (mpi_cmpabs(point->x, ctx->p) >= 0 || mpi_cmpabs(point->y, ctx->p) >= 0 ||
	    mpi_cmpabs(point->z, ctx->p) >= 0)
		return 0;
	NEW(x, mpi_alloc(0));
	NEW(y, mpi_alloc(0));
	NEW(w, mpi_alloc(0));
	NEW(xx, mpi_alloc(0));
	if (ctx->model == ec_model_montgomery) {
		if (mpi_ec_get_affine(x, nullptr, point, ctx))
			goto out;
	} else if (mpi_ec_get_affine(x, y, point, ctx)) {
		goto out;
	}

	switch (ctx->model) {
	case ec_model_weierstrass: {
		mpi *three = mpi_const(MPI_C_THREE);
		TRY(w_mul(y, y, y, ctx)); // y^2
		TRY(mpi_powm(w, x, three, ctx->p)); // x^3 + a x + b
		TRY(w_mul(xx, ctx->a, x, ctx));
		TRY(w_add(w, w, xx, ctx));
		TRY(w_add(w, w, ctx->b, ctx));
		res = !mpi_cmp(y, w);
		break;
	}
	case ec_model_montgomery: {
		// v = b x (x^2 + (4a + 2) x + 1); a square when v^((p-1)/2) = 1
		TRY(mpi_shl(w, ctx->a, 2));
		TRY(mpi_add_small(w, w, 2));
		TRY(w_mul(w, w, x, ctx));
		TRY(w_mul(xx, x, x, ctx));
		TRY(w_add(w, w, xx, ctx));
		TRY(mpi_add_small(w, w, 1));
		TRY(w_mul(w, w, x, ctx));
		TRY(w_mul(w, w, ctx->b, ctx));
		TRY(mpi_sub_ui(xx, ctx->p, 1));
		TRY(mpi_rshift(xx, xx, 1));
		TRY(mpi_powm(y, w, xx, ctx->p));
		res = !mpi_cmp_ui(y, 1);
		break;
	}
	case ec_model_edwards: {
		// a x^2 + y^2 - b x^2 y^2 == 1 (a x^2 = -x^2 for ed25519)
		TRY(fit(x, ctx));
		TRY(fit(y, ctx));
		TRY(fit(w, ctx));
		TRY(fit(xx, ctx));
		mpi *yy = nullptr;
		NEW(yy, mpi_alloc(0));
		err = fit(yy, ctx);
		if (!err)
			err = ctx->ops.pow2(xx, x, ctx);
		if (!err)
			err = ctx->ops.pow2(yy, y, ctx);
		if (!err) {
			if (ctx->dialect == ec_dialect_ed25519)
				err = ctx->ops.subm(w, ctx->p, xx, ctx);
			else
				err = ctx->ops.mulm(w, ctx->a, xx, ctx);
		}
		if (!err)
			err = ctx->ops.addm(w, w, yy, ctx);
		if (!err)
			err = ctx->ops.mulm(xx, xx, yy, ctx);
		if (!err)
			err = ctx->ops.mulm(xx, xx, ctx->b, ctx);
		if (!err)
			err = ctx->ops.subm(w, w, xx, ctx);
		mpi_free(yy);
		if (err)
			goto out;
		res = !mpi_cmp_ui(w, 1);
		break;
	}
	}
out:
	mpi_free(x);
	mpi_free(y);
	mpi_free(w);
	mpi_free(xx);
	return err ? 0 : res;
}
} // namespace vorix
