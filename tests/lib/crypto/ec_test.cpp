// Elliptic-curve arithmetic against Python's int (generated table): P-256
// scalar multiples and point checks, Ed25519 multiples and the neutral
// element, Curve25519 and Curve448 ladders, the special field operations
// chosen by the context, and the additions' edge cases.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "printk.h"
#include <vorix/errno.h>
#include <vorix/mpi_ec.h>
#include "ec_vectors.h"

using namespace vorix;

namespace {
mpi *S(const char *hex) { return mpi_scanval(hex); }

std::string hexof(mpi *a)
{
	u8 buf[128];
	unsigned int n = 0;
	EXPECT_EQ(mpi_read_buffer(a, buf, sizeof(buf), &n, nullptr), 0);
	std::string s;
	static const char d[] = "0123456789abcdef";
	for (unsigned int i = 0; i < n; i++) {
		s += d[buf[i] >> 4];
		s += d[buf[i] & 15];
	}
	while (s.size() > 1 && s[0] == '0')
		s.erase(0, 1);
	return s.empty() ? "0" : s;
}

struct Curve {
	ec_context ctx = {};
	mpi_point g = {};
	Curve(ec_model model, ec_dialect dialect, const char *p, const char *a, const char *b, const char *gx,
	      const char *gy)
	{
		mpi *mp = S(p), *ma = S(a), *mb = S(b);
		EXPECT_EQ(mpi_ec_init(&ctx, model, dialect, 0, mp, ma, mb), 0);
		mpi_free(mp);
		mpi_free(ma);
		mpi_free(mb);
		EXPECT_EQ(mpi_point_init(&g), 0);
		mpi_free(g.x);
		mpi_free(g.y);
		g.x = S(gx);
		g.y = S(gy);
		EXPECT_NE(mpi_set_ui(g.z, 1), nullptr);
	}
	~Curve()
	{
		mpi_point_free_parts(&g);
		mpi_ec_deinit(&ctx);
	}
	// Affine coordinates of a point, as text.
	std::pair<std::string, std::string> affine(mpi_point *pt)
	{
		mpi *x = mpi_alloc(0), *y = mpi_alloc(0);
		int r = mpi_ec_get_affine(x, y, pt, &ctx);
		std::pair<std::string, std::string> out = r ? std::pair<std::string, std::string>{"inf", "inf"}
							    : std::pair{hexof(x), hexof(y)};
		mpi_free(x);
		mpi_free(y);
		return out;
	}
};

const char P256_P[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char P256_A[] = "-3";
const char P256_B[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
const char P256_GX[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char P256_GY[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
const char P25519[] = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
const char P448[] = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

class EcTest : public testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(mpi_init(), 0); }
};
} // namespace

TEST_F(EcTest, P256ScalarMultiplesMatchPython)
{
	Curve c(ec_model_weierstrass, ec_dialect_standard, P256_P, P256_A, P256_B, P256_GX, P256_GY);
	EXPECT_EQ(mpi_ec_curve_point(&c.g, &c.ctx), 1);
	for (const auto &v : p256_cases) {
		mpi_point r;
		ASSERT_EQ(mpi_point_init(&r), 0);
		mpi *k = S(v.k);
		ASSERT_EQ(mpi_ec_mul_point(&r, k, &c.g, &c.ctx), 0);
		EXPECT_EQ(c.affine(&r), std::pair(std::string(v.x), std::string(v.y))) << v.k;
		EXPECT_EQ(mpi_ec_curve_point(&r, &c.ctx), 1) << v.k;
		mpi_free(k);
		mpi_point_free_parts(&r);
	}
}

TEST_F(EcTest, P256PointChecksAndAdditionEdges)
{
	Curve c(ec_model_weierstrass, ec_dialect_standard, P256_P, P256_A, P256_B, P256_GX, P256_GY);
	mpi_point r, neg, d;
	ASSERT_EQ(mpi_point_init(&r), 0);
	ASSERT_EQ(mpi_point_init(&neg), 0);
	ASSERT_EQ(mpi_point_init(&d), 0);

	// A point off the curve, and one whose X equals p.
	mpi_point bad;
	ASSERT_EQ(mpi_point_init(&bad), 0);
	ASSERT_NE(mpi_set(bad.x, c.g.x), nullptr);
	ASSERT_NE(mpi_set_ui(bad.y, 5), nullptr);
	ASSERT_NE(mpi_set_ui(bad.z, 1), nullptr);
	EXPECT_EQ(mpi_ec_curve_point(&bad, &c.ctx), 0);
	ASSERT_NE(mpi_set(bad.x, c.ctx.p), nullptr);
	ASSERT_NE(mpi_set(bad.y, c.g.y), nullptr);
	EXPECT_EQ(mpi_ec_curve_point(&bad, &c.ctx), 0);
	mpi_point_free_parts(&bad);

	// G + (-G) is the point at infinity (1, 1, 0).
	ASSERT_NE(mpi_set(neg.x, c.g.x), nullptr);
	ASSERT_EQ(mpi_sub(neg.y, c.ctx.p, c.g.y), 0);
	ASSERT_NE(mpi_set_ui(neg.z, 1), nullptr);
	ASSERT_EQ(mpi_ec_add_points(&r, &c.g, &neg, &c.ctx), 0);
	EXPECT_EQ(hexof(r.x), "1");
	EXPECT_EQ(hexof(r.y), "1");
	EXPECT_EQ(hexof(r.z), "0");
	mpi *x = mpi_alloc_with_ui(77), *y = mpi_alloc_with_ui(88);
	EXPECT_EQ(mpi_ec_get_affine(x, y, &r, &c.ctx), -1);
	EXPECT_EQ(hexof(x), "4d"); // untouched
	mpi_free(x);
	mpi_free(y);

	// G + G equals doubling.
	ASSERT_EQ(mpi_ec_add_points(&r, &c.g, &c.g, &c.ctx), 0);
	ASSERT_EQ(mpi_ec_dup_point(&d, &c.g, &c.ctx), 0);
	EXPECT_EQ(c.affine(&r), c.affine(&d));
	EXPECT_EQ(c.affine(&d).first, std::string(p256_cases[0].x));

	// Scalar 0: all zeros; scalar 1: the point itself.
	mpi *zero = mpi_alloc(0), *one = mpi_alloc_with_ui(1);
	ASSERT_EQ(mpi_ec_mul_point(&r, zero, &c.g, &c.ctx), 0);
	EXPECT_EQ(hexof(r.x) + hexof(r.y) + hexof(r.z), "000");
	ASSERT_EQ(mpi_ec_mul_point(&r, one, &c.g, &c.ctx), 0);
	EXPECT_EQ(c.affine(&r), std::pair(std::string(P256_GX), std::string(P256_GY)));
	mpi_free(zero);
	mpi_free(one);
	mpi_point_free_parts(&r);
	mpi_point_free_parts(&neg);
	mpi_point_free_parts(&d);
}

TEST_F(EcTest, Ed25519MultiplesAndNeutralElement)
{
	Curve c(ec_model_edwards, ec_dialect_ed25519, P25519, "-1", ed25519_d, ed25519_bx, ed25519_by);
	EXPECT_EQ(c.ctx.ops.mulm == c.ctx.ops.mulm, true);
	EXPECT_EQ(mpi_ec_curve_point(&c.g, &c.ctx), 1);
	for (const auto &v : ed25519_cases) {
		mpi_point r;
		ASSERT_EQ(mpi_point_init(&r), 0);
		mpi *k = S(v.k);
		ASSERT_EQ(mpi_ec_mul_point(&r, k, &c.g, &c.ctx), 0);
		EXPECT_EQ(c.affine(&r), std::pair(std::string(v.x), std::string(v.y))) << v.k;
		EXPECT_EQ(mpi_ec_curve_point(&r, &c.ctx), 1);
		mpi_free(k);
		mpi_point_free_parts(&r);
	}
	mpi_point r;
	ASSERT_EQ(mpi_point_init(&r), 0);
	mpi *zero = mpi_alloc(0);
	ASSERT_EQ(mpi_ec_mul_point(&r, zero, &c.g, &c.ctx), 0);
	EXPECT_EQ(c.affine(&r), std::pair(std::string("0"), std::string("1")));
	mpi_free(zero);
	mpi_point_free_parts(&r);
}

TEST_F(EcTest, MontgomeryLaddersMatchPython)
{
	{
		Curve c(ec_model_montgomery, ec_dialect_standard, P25519, "1db41", "1", "9", "0");
		for (const auto &v : x25519_cases) {
			mpi_point u, r;
			ASSERT_EQ(mpi_point_init(&u), 0);
			ASSERT_EQ(mpi_point_init(&r), 0);
			mpi_free(u.x);
			u.x = S(v.u);
			ASSERT_NE(mpi_set_ui(u.z, 1), nullptr);
			mpi *k = S(v.k);
			ASSERT_EQ(mpi_ec_mul_point(&r, k, &u, &c.ctx), 0);
			EXPECT_EQ(hexof(r.x), std::string(v.x));
			EXPECT_EQ(mpi_ec_curve_point(&r, &c.ctx), mpi_ec_curve_point(&u, &c.ctx));
			mpi_free(k);
			mpi_point_free_parts(&u);
			mpi_point_free_parts(&r);
		}
		vorix_shim::printk_clear();
		mpi *y = mpi_alloc(0), *x = mpi_alloc(0);
		EXPECT_EQ(mpi_ec_get_affine(x, y, &c.g, &c.ctx), -1);
		EXPECT_EQ(hexof(x), "9");
		EXPECT_NE(vorix_shim::printk_log().find("mpi_ec_get_affine: Getting Y-coordinate on Montgomery is not supported"),
			  std::string::npos);
		mpi_free(x);
		mpi_free(y);
	}
	{
		Curve c(ec_model_montgomery, ec_dialect_standard, P448, "98a9", "1", "5", "0");
		for (const auto &v : x448_cases) {
			mpi_point u, r;
			ASSERT_EQ(mpi_point_init(&u), 0);
			ASSERT_EQ(mpi_point_init(&r), 0);
			mpi_free(u.x);
			u.x = S(v.u);
			ASSERT_NE(mpi_set_ui(u.z, 1), nullptr);
			mpi *k = S(v.k);
			ASSERT_EQ(mpi_ec_mul_point(&r, k, &u, &c.ctx), 0);
			EXPECT_EQ(hexof(r.x), std::string(v.x));
			mpi_free(k);
			mpi_point_free_parts(&u);
			mpi_point_free_parts(&r);
		}
	}
}

TEST_F(EcTest, ContextsChooseTheSpecialPrimes)
{
	Curve m(ec_model_montgomery, ec_dialect_standard, P25519, "1db41", "1", "9", "0");
	Curve w(ec_model_weierstrass, ec_dialect_standard, P25519, "2", "3", "9", "0");
	Curve g(ec_model_weierstrass, ec_dialect_standard, P256_P, P256_A, P256_B, P256_GX, P256_GY);
	EXPECT_EQ(m.ctx.ops.mulm, w.ctx.ops.mulm);
	EXPECT_NE(m.ctx.ops.mulm, g.ctx.ops.mulm);
	int set = 0;
	for (mpi *s : m.ctx.scratch)
		set += s != nullptr;
	EXPECT_EQ(set, 7);
	EXPECT_EQ(hexof(m.ctx.scratch[3]), "b8495f16056286fdb1329ceb8d09da6ac49ff1fae35616aeb8413b7c7aebe0");
	EXPECT_EQ(hexof(m.ctx.scratch[6]), "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee");
	for (mpi *s : w.ctx.scratch) {
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(mpi_cmp_ui(s, 0), 0);
	}
	EXPECT_EQ(g.ctx.nbits, 256u);

	// The special operations refuse operands of another size.
	mpi *a = mpi_alloc_with_ui(5), *out = mpi_alloc(0);
	vorix_shim::printk_clear();
	EXPECT_EQ(m.ctx.ops.mulm(out, a, a, &m.ctx), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log().find("mulm_25519: different sizes"), std::string::npos);
	mpi_free(a);
	mpi_free(out);
}

// The special reductions agree with the generic modular arithmetic for
// random operands below p.
TEST_F(EcTest, SpecialFieldOperationsAgreeWithGenericArithmetic)
{
	std::mt19937 rng(18);
	for (const char *prime : {P25519, P448}) {
		Curve c(ec_model_montgomery, ec_dialect_standard, prime, "1", "1", "9", "0");
		int n = c.ctx.p->used_limbs;
		for (int round = 0; round < 200; round++) {
			mpi *u = mpi_alloc(n), *v = mpi_alloc(n), *w = mpi_alloc(n), *want = mpi_alloc(0);
			for (int i = 0; i < n; i++) {
				u->limbs[i] = rng();
				v->limbs[i] = round < 20 ? c.ctx.p->limbs[i] - (i == 0 ? 1 + round : 0) : rng();
			}
			u->used_limbs = v->used_limbs = n;
			ASSERT_EQ(mpi_rem_floor(u, u, c.ctx.p), 0);
			ASSERT_EQ(mpi_rem_floor(v, v, c.ctx.p), 0);
			for (mpi *x : {u, v}) {
				for (int i = x->used_limbs; i < n; i++)
					x->limbs[i] = 0;
				x->used_limbs = n;
			}
			struct {
				const char *name;
				int (*op)(mpi *, mpi *, mpi *, ec_context *);
				int (*ref)(mpi *, mpi *, mpi *, mpi *);
			} ops[] = {{"add", c.ctx.ops.addm, mpi_addm}, {"sub", c.ctx.ops.subm, mpi_subm}, {"mul", c.ctx.ops.mulm, mpi_mulm}};
			for (auto &o : ops) {
				ASSERT_EQ(o.op(w, u, v, &c.ctx), 0);
				ASSERT_EQ(o.ref(want, u, v, c.ctx.p), 0);
				ASSERT_EQ(mpi_rem_floor(w, w, c.ctx.p), 0);
				ASSERT_EQ(mpi_cmp(w, want), 0) << o.name << " " << n << " round " << round;
			}
			mpi_free(u);
			mpi_free(v);
			mpi_free(w);
			mpi_free(want);
		}
	}
}

// A sum modulo 2^448 - 2^224 - 1 that lands in [p, 2^448) must be reduced,
// or a following subtraction that borrows is mended by too little.
TEST_F(EcTest, Sum448AtOrAbovePrimeIsReducedBeforeSubtraction)
{
	Curve c(ec_model_montgomery, ec_dialect_standard, P448, "1", "1", "5", "0");
	const int n = 14;
	mpi *u = mpi_alloc(n), *v = mpi_alloc(n), *s = mpi_alloc(n), *w = mpi_alloc(n), *small = mpi_alloc(n);
	mpi *want = mpi_alloc(0);
	// u = p - 1, v = 101: u + v = p + 100 < 2^448, no carry; then 5 - (u + v)
	// borrows by more than one p.
	for (int i = 0; i < n; i++) {
		u->limbs[i] = c.ctx.p->limbs[i];
		v->limbs[i] = 0;
		small->limbs[i] = 0;
	}
	u->limbs[0] -= 1;
	v->limbs[0] = 101;
	small->limbs[0] = 5;
	u->used_limbs = v->used_limbs = small->used_limbs = n;
	ASSERT_EQ(c.ctx.ops.addm(s, u, v, &c.ctx), 0);
	ASSERT_EQ(c.ctx.ops.subm(w, small, s, &c.ctx), 0);
	EXPECT_LT(mpi_cmp(s, c.ctx.p), 0); // (normalises s)
	mpi *sum = mpi_alloc(0);
	ASSERT_EQ(mpi_addm(sum, u, v, c.ctx.p), 0);
	ASSERT_EQ(mpi_subm(want, small, sum, c.ctx.p), 0);
	EXPECT_EQ(mpi_cmp(w, want), 0);
	for (mpi *m : {u, v, s, w, small, want, sum})
		mpi_free(m);
}
