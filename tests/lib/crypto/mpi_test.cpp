// Multi-precision integers: arithmetic, division, modular exponentiation
// (2048-bit, RSA-shaped) and inverses against Python's int (generated
// table), limb routines against the schoolbook method, the edge cases of
// signs and shifts, conversions (also through scatter-gather lists), and
// allocation failure.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "crypto_shim.h"
#include "data.h"
#include "printk.h"
#include "shim.h"
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/mpi.h>
#include <vorix/scatterlist.h>
#include "mpi_vectors.h"

using namespace vorix;

namespace {
struct Mpi {
	mpi *p;
	explicit Mpi(const char *hex) : p(mpi_scanval(hex)) {}
	explicit Mpi(mpi *q) : p(q) {}
	Mpi() : p(mpi_alloc(0)) {}
	~Mpi() { mpi_free(p); }
	Mpi(const Mpi &) = delete;
	operator mpi *() const { return p; }
};

// "-" and lower-case hex without leading zeros; "0" for zero.
std::string hexof(mpi *a)
{
	u8 buf[4096];
	unsigned int n = 0;
	int sign = 0;
	EXPECT_EQ(mpi_read_buffer(a, buf, sizeof(buf), &n, &sign), 0);
	std::string s;
	static const char d[] = "0123456789abcdef";
	for (unsigned int i = 0; i < n; i++) {
		s += d[buf[i] >> 4];
		s += d[buf[i] & 15];
	}
	while (s.size() > 1 && s[0] == '0')
		s.erase(0, 1);
	if (s.empty())
		return sign ? "-0" : "0";
	return (sign ? "-" : "") + s;
}

std::string want(const char *h) { return std::string(h); }

// The value alone: a zero compares equal whatever its sign.
std::string val(mpi *a)
{
	std::string s = hexof(a);
	return s == "-0" ? "0" : s;
}

class MpiTest : public testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(mpi_init(), 0); }
};

// A scatter-gather list over arena frames: each entry (offset in its first
// frame, length) gets frames of its own, so an entry may span a page.
struct Piece {
	unsigned int offset, length;
};
struct SgList {
	std::vector<scatterlist> sg;
	size_t total = 0;
	explicit SgList(const std::vector<Piece> &pieces) : sg(pieces.size())
	{
		vorix_shim::data_arena();
		sg_init_table(sg.data(), (unsigned int)sg.size());
		unsigned long pfn = 1024;
		for (size_t i = 0; i < pieces.size(); i++) {
			sg_set_page(&sg[i], mem_map + pfn, pieces[i].length, pieces[i].offset);
			std::memset(sg_virt(&sg[i]), 0xEE, pieces[i].length);
			pfn += (pieces[i].offset + pieces[i].length + 4095) / 4096 + 1;
			total += pieces[i].length;
		}
	}
	operator scatterlist *() { return sg.data(); }
	std::vector<u8> contents()
	{
		std::vector<u8> v(total);
		EXPECT_EQ(sg_copy_to_buffer(sg.data(), (unsigned int)sg.size(), v.data(), total), total);
		return v;
	}
	void load(const std::vector<u8> &v)
	{
		ASSERT_EQ(sg_copy_from_buffer(sg.data(), (unsigned int)sg.size(), v.data(), v.size()), v.size());
	}
};
} // namespace

TEST_F(MpiTest, ArithmeticMatchesPython)
{
	for (const auto &c : mpi_arith_cases) {
		SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
		Mpi a(c.a), b(c.b), w;
		ASSERT_EQ(mpi_add(w, a, b), 0);
		EXPECT_EQ(val(w), want(c.sum));
		ASSERT_EQ(mpi_sub(w, a, b), 0);
		EXPECT_EQ(val(w), want(c.diff));
		ASSERT_EQ(mpi_mul(w, a, b), 0);
		EXPECT_EQ(hexof(w), want(c.prod));

		Mpi q, r;
		ASSERT_EQ(mpi_divmod_trunc(q, r, a, b), 0);
		EXPECT_EQ(val(q), want(c.tq));
		EXPECT_EQ(val(r), want(c.tr));
		ASSERT_EQ(mpi_divmod_floor(q, r, a, b), 0);
		EXPECT_EQ(val(q), want(c.fq));
		EXPECT_EQ(val(r), want(c.fr));

		// The destination may be an operand.
		Mpi a2(c.a);
		ASSERT_EQ(mpi_mul(a2, a2, a2), 0);
		Mpi sq;
		ASSERT_EQ(mpi_mul(sq, a, a), 0);
		EXPECT_EQ(mpi_cmp(a2, sq), 0);
	}
}

TEST_F(MpiTest, PowmMatchesPythonIncluding2048BitRsa)
{
	for (const auto &c : mpi_powm_cases) {
		SCOPED_TRACE(testing::Message() << "mod " << std::string(c.mod).substr(0, 16));
		Mpi base(c.base), e(c.exp), m(c.mod), res;
		ASSERT_EQ(mpi_powm(res, base, e, m), 0);
		EXPECT_EQ(hexof(res), want(c.res));
	}
}

TEST_F(MpiTest, PowmEdgeCases)
{
	Mpi res, seven("7"), one("1"), zero("0"), three("3"), m3("-3"), two("2");
	ASSERT_EQ(mpi_powm(res, three, zero, seven), 0);
	EXPECT_EQ(hexof(res), "1");
	ASSERT_EQ(mpi_powm(res, three, zero, one), 0);
	EXPECT_EQ(hexof(res), "0");
	ASSERT_EQ(mpi_powm(res, zero, three, seven), 0);
	EXPECT_EQ(hexof(res), "0");
	Mpi ten("a");
	ASSERT_EQ(mpi_powm(res, ten, one, seven), 0);
	EXPECT_EQ(hexof(res), "3");
	ASSERT_EQ(mpi_powm(res, m3, two, seven), 0);
	EXPECT_EQ(hexof(res), "2");
	ASSERT_EQ(mpi_powm(res, m3, three, seven), 0);
	EXPECT_EQ(hexof(res), "1"); // 7 - 6
	// One reschedule point per exponent bit after the leading one.
	Mpi e("80000001"), m97("61");
	int points = vorix_shim::resched_points;
	ASSERT_EQ(mpi_powm(res, three, e, m97), 0);
	EXPECT_EQ(vorix_shim::resched_points - points, 31);
	Mpi nolimbs(mpi_alloc(0));
	EXPECT_EQ(mpi_powm(res, three, three, nolimbs), -EINVAL);
	// The result may share a record with an operand.
	Mpi b("123456789abcdef0123456789"), m("fedcba9876543210fedcba987");
	Mpi copy("123456789abcdef0123456789");
	ASSERT_EQ(mpi_powm(res, copy, b, m), 0);
	ASSERT_EQ(mpi_powm(b, b, b, m), 0);
	EXPECT_EQ(mpi_cmp(b, res), 0);
}

TEST_F(MpiTest, InvmMatchesPythonAndRefusesNonCoprime)
{
	for (const auto &c : mpi_invm_cases) {
		SCOPED_TRACE(testing::Message() << c.a << " mod " << c.n);
		Mpi a(c.a), n(c.n), x("abc");
		int ret = mpi_invm(x, a, n);
		if (c.inv) {
			ASSERT_EQ(ret, 1);
			EXPECT_EQ(hexof(x), want(c.inv));
		} else {
			EXPECT_EQ(ret, 0);
			EXPECT_EQ(hexof(x), "abc"); // untouched
		}
	}
	Mpi x, three("3"), seven("7"), ten("a"), zero("0"), one("1");
	EXPECT_EQ(mpi_invm(x, three, seven), 1);
	EXPECT_EQ(hexof(x), "5");
	EXPECT_EQ(mpi_invm(x, ten, seven), 1);
	EXPECT_EQ(hexof(x), "5");
	EXPECT_EQ(mpi_invm(x, zero, seven), 0);
	EXPECT_EQ(mpi_invm(x, three, one), 0);
	Mpi six("6"), nine("9");
	EXPECT_EQ(mpi_invm(x, six, nine), 0);
}

TEST_F(MpiTest, BarrettAgreesWithFloorRemainder)
{
	std::mt19937 rng(16);
	for (const auto &c : mpi_arith_cases) {
		Mpi m(c.b);
		m.p->sign = 0;
		if (mpi_cmp_ui(m, 1) <= 0)
			continue;
		barrett_ctx *ctx = mpi_barrett_setup(m, 1);
		ASSERT_NE(ctx, nullptr);
		Mpi x(c.prod), want_r, r;
		x.p->sign = 0;
		ASSERT_EQ(mpi_rem_floor(want_r, x, m), 0);
		ASSERT_EQ(mpi_barrett_reduce(r, x, ctx), 0);
		EXPECT_EQ(mpi_cmp(r, want_r), 0) << c.a << " " << c.b;
		Mpi u(c.a), v(c.a), w;
		u.p->sign = v.p->sign = 0;
		ASSERT_EQ(mpi_barrett_mul(w, u, v, ctx), 0);
		ASSERT_EQ(mpi_mul(want_r, u, v), 0);
		ASSERT_EQ(mpi_rem_floor(want_r, want_r, m), 0);
		EXPECT_EQ(mpi_cmp(w, want_r), 0);
		mpi_barrett_release(ctx);
	}
}

// Karatsuba (odd and even sizes, from 16 limbs) against the schoolbook rows.
TEST_F(MpiTest, LimbMultiplicationMatchesSchoolbook)
{
	std::mt19937 rng(17);
	for (int n : {1, 2, 15, 16, 17, 31, 32, 33, 64, 100}) {
		std::vector<mpi_limb_t> a(n), b(n), want(2 * n, 0), got(2 * n);
		for (auto &x : a)
			x = rng();
		for (auto &x : b)
			x = rng();
		for (int j = 0; j < n; j++)
			want[n + j] = limbs_addmul_limb(want.data() + j, a.data(), n, b[j]);
		ASSERT_EQ(limbs_mul_n(got.data(), a.data(), b.data(), n), 0);
		EXPECT_EQ(got, want) << n;
		ASSERT_EQ(limbs_mul_n(got.data(), a.data(), a.data(), n), 0); // square
		std::fill(want.begin(), want.end(), 0);
		for (int j = 0; j < n; j++)
			want[n + j] = limbs_addmul_limb(want.data() + j, a.data(), n, a[j]);
		EXPECT_EQ(got, want) << n;
	}
	// Unbalanced: 100 x 17, 70 x 33 (tail of 4), 80 x 40.
	for (auto [na, nb] : {std::pair{100, 17}, {70, 33}, {80, 40}, {50, 16}}) {
		std::vector<mpi_limb_t> a(na), b(nb), want(na + nb, 0), got(na + nb);
		for (auto &x : a)
			x = rng();
		for (auto &x : b)
			x = rng();
		for (int j = 0; j < nb; j++)
			want[na + j] = limbs_addmul_limb(want.data() + j, a.data(), na, b[j]);
		mpi_limb_t top;
		ASSERT_EQ(limbs_mul(got.data(), a.data(), na, b.data(), nb, &top), 0);
		EXPECT_EQ(got, want) << na << "x" << nb;
		EXPECT_EQ(top, want.back());
	}
}

// A divisor whose top limb equals the top remainder limb takes the
// all-ones estimate and corrects it.
TEST_F(MpiTest, DivremWithEqualTopLimbs)
{
	// Top limbs of the dividend below the divisor, first remainder limb
	// equal to the divisor's top limb.
	Mpi num("80000000fffffffd1234567800000000abcdef01"), den("80000000fffffffe0000000000000000");
	Mpi q, r;
	ASSERT_EQ(mpi_divmod_trunc(q, r, num, den), 0);
	EXPECT_EQ(hexof(q), "ffffffff");
	EXPECT_EQ(hexof(r), "800000001234567600000000abcdef01");
}

TEST_F(MpiTest, SignsZerosAndComparisons)
{
	Mpi m5("-5"), p5("5"), w;
	ASSERT_EQ(mpi_add(w, m5, p5), 0);
	EXPECT_EQ(w.p->used_limbs, 0);
	EXPECT_NE(w.p->sign, 0); // negative zero
	EXPECT_EQ(mpi_cmp_ui(w, 0), 0);
	ASSERT_EQ(mpi_add(w, p5, m5), 0);
	EXPECT_EQ(w.p->sign, 0);
	EXPECT_EQ(mpi_cmp_ui(w, 0), 0);

	Mpi big_neg("-10000000000"), m1("-1"), big("10000000000"), one("1");
	EXPECT_LT(mpi_cmp(big_neg, m1), 0);
	EXPECT_GT(mpi_cmp(big, one), 0);
	Mpi negzero, zero;
	negzero.p->sign = 1;
	EXPECT_LT(mpi_cmp(negzero, zero), 0);

	Mpi zeroc("0"), three("3"), mthree("-3");
	ASSERT_EQ(mpi_sub_ui(w, zeroc, 7), 0);
	EXPECT_EQ(hexof(w), "-7");
	ASSERT_EQ(mpi_sub_ui(w, three, 7), 0);
	EXPECT_EQ(hexof(w), "-4");
	ASSERT_EQ(mpi_sub_ui(w, mthree, 7), 0);
	EXPECT_EQ(hexof(w), "-a");

	Mpi five("5"), seven("7"), m5b("-5");
	ASSERT_EQ(mpi_mulm(w, mthree, five, seven), 0);
	EXPECT_EQ(hexof(w), "-1");
	ASSERT_EQ(mpi_addm(w, mthree, m5b, seven), 0);
	EXPECT_EQ(hexof(w), "6");

	ASSERT_EQ(mpi_rshift(w, m1, 1), 0);
	EXPECT_EQ(w.p->used_limbs, 0);
	EXPECT_NE(w.p->sign, 0);

	Mpi x("123456789"), y;
	ASSERT_EQ(mpi_shl(y, x, 32), 0);
	EXPECT_EQ(hexof(y), "12345678900000000");
	ASSERT_EQ(mpi_shl(y, x, 33), 0);
	EXPECT_EQ(hexof(y), "2468acf1200000000");
	ASSERT_EQ(mpi_shl(y, x, 0), 0);
	EXPECT_EQ(hexof(y), "123456789");
	ASSERT_EQ(mpi_rshift(y, y, 36), 0);
	EXPECT_EQ(hexof(y), "0");

	Mpi two_limbs("ffffffffffffffff");
	ASSERT_EQ(mpi_set_highbit(two_limbs, 100), 0);
	EXPECT_EQ(two_limbs.p->used_limbs, 4);
	EXPECT_EQ(mpi_get_nbits(two_limbs), 101u);
	EXPECT_EQ(mpi_test_bit(two_limbs, 100), 1);
	EXPECT_EQ(mpi_test_bit(two_limbs, 63), 1);
	EXPECT_EQ(mpi_test_bit(two_limbs, 64), 0);

	Mpi den0("0");
	EXPECT_EQ(mpi_divmod_trunc(w, y, five, den0), -EINVAL);
}

TEST_F(MpiTest, RecordsConstantsAndSwap)
{
	mpi *a = mpi_alloc(0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->limbs, nullptr);
	EXPECT_EQ(mpi_set_ui(a, 42), a);
	EXPECT_EQ(a->alloc_limbs, 1);
	EXPECT_EQ(hexof(a), "2a");
	mpi_free(a);

	EXPECT_EQ(hexof(mpi_const(MPI_C_EIGHT)), "8");
	vorix_shim::printk_clear();
	EXPECT_EQ(mpi_const(6), nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("MPI: invalid mpi_const selector 6"), std::string::npos);
	mpi *c = mpi_set(nullptr, mpi_const(MPI_C_THREE));
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->flags & 0x30, 0u);
	mpi_free(c);

	Mpi x("1234567890abcdef"), y("-4200000001"), x0("1234567890abcdef"), y0("-4200000001");
	mpi_cond_swap(x, y, 0);
	EXPECT_EQ(mpi_cmp(x, x0), 0);
	EXPECT_EQ(mpi_cmp(y, y0), 0);
	mpi_cond_swap(x, y, 1);
	EXPECT_EQ(mpi_cmp(x, y0), 0);
	EXPECT_EQ(mpi_cmp(y, x0), 0);
	// One operand uses more limbs than the other has: nothing happens.
	Mpi small(mpi_alloc_with_ui(5));
	mpi_cond_swap(small, x, 1);
	EXPECT_EQ(hexof(small), "5");
}

TEST_F(MpiTest, Conversions)
{
	const u8 b1[] = {0, 0, 1};
	Mpi one(mpi_read_raw_data(b1, 3));
	EXPECT_EQ(hexof(one), "1");
	EXPECT_EQ(one.p->bit_count, 1u);

	std::vector<u8> big(2049, 0x11);
	big[0] = 0x80;
	Mpi ok(mpi_read_raw_data(big.data(), 2048));
	EXPECT_NE(ok.p, nullptr);
	vorix_shim::printk_clear();
	EXPECT_EQ(mpi_read_raw_data(big.data(), 2049), nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("MPI: mpi too large (16392 bits)"), std::string::npos);
	big[0] = 0;
	Mpi ok2(mpi_read_raw_data(big.data(), 2049));
	EXPECT_NE(ok2.p, nullptr);

	const u8 pgp[] = {0x00, 0x09, 0x01, 0xFF};
	unsigned int n = 4;
	Mpi v(mpi_read_from_buffer(pgp, &n));
	ASSERT_FALSE(IS_ERR(v.p));
	EXPECT_EQ(hexof(v), "1ff");
	EXPECT_EQ(n, 4u);
	n = 3;
	vorix_shim::printk_clear();
	EXPECT_EQ(PTR_ERR(mpi_read_from_buffer(pgp, &n)), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log().find("MPI: mpi larger than buffer nbytes=2 ret_nread=3"),
		  std::string::npos);

	Mpi t;
	EXPECT_EQ(mpi_fromstr(t, "-0x1F"), 0);
	EXPECT_EQ(hexof(t), "-1f");
	EXPECT_EQ(mpi_fromstr(t, "abc"), 0);
	EXPECT_EQ(hexof(t), "abc");
	EXPECT_EQ(mpi_fromstr(t, "0X1F"), -EINVAL);

	u8 out[16];
	size_t nw = 0;
	Mpi h80("80");
	EXPECT_EQ(mpi_print(mpi_fmt_hex, out, sizeof(out), &nw, h80), 0);
	EXPECT_EQ(nw, 5u);
	EXPECT_STREQ(reinterpret_cast<char *>(out), "0080");
	Mpi zero("0");
	EXPECT_EQ(mpi_print(mpi_fmt_hex, out, sizeof(out), &nw, zero), 0);
	EXPECT_EQ(nw, 3u);
	EXPECT_STREQ(reinterpret_cast<char *>(out), "00");
	struct {
		const char *v;
		std::vector<u8> bytes;
	} signed_cases[] = {{"-1", {0xFF}}, {"-80", {0x80}}, {"-81", {0xFF, 0x7F}}, {"80", {0x00, 0x80}}};
	for (auto &c : signed_cases) {
		Mpi m(c.v);
		ASSERT_EQ(mpi_print(mpi_fmt_signed, out, sizeof(out), &nw, m), 0) << c.v;
		EXPECT_EQ(std::vector<u8>(out, out + nw), c.bytes) << c.v;
	}
	Mpi neg("-5");
	EXPECT_EQ(mpi_print(mpi_fmt_bitcount, out, sizeof(out), &nw, neg), -EINVAL);
	Mpi big2("123456");
	EXPECT_EQ(mpi_print(mpi_fmt_unsigned, out, 2, &nw, big2), -E2BIG);
	EXPECT_EQ(nw, 3u);
	EXPECT_EQ(mpi_print(mpi_fmt_bitcount, out, sizeof(out), &nw, big2), 0);
	EXPECT_EQ(std::vector<u8>(out, out + nw), (std::vector<u8>{0, 21, 0x12, 0x34, 0x56}));

	unsigned int nb;
	EXPECT_EQ(mpi_read_buffer(big2, out, 2, &nb, nullptr), -EOVERFLOW);
	EXPECT_EQ(nb, 3u);
}

// 37 significant bytes written into 45: 8 leading zero bytes (5 of padding
// to the size asked for, 3 in the top limb), over lists split at odd places.
TEST_F(MpiTest, ScatterGatherRoundTrips)
{
	std::vector<u8> bytes(37);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (u8)(i * 37 + 0x2C);
	Mpi a(mpi_read_raw_data(bytes.data(), bytes.size()));
	ASSERT_EQ(a.p->used_limbs, 10);
	const unsigned int nbytes = 45, zeros = 8;

	std::vector<Piece> ones(nbytes, Piece{7, 1});
	const std::vector<std::vector<Piece>> splits = {
		{{0, 45}},
		ones,
		{{0, 3}, {0, 5}, {0, 1}, {0, 36}},		 // the zeros end on an entry boundary
		{{4093, 6}, {0, 1}, {100, 20}, {4090, 30}},	 // zeros span a page; list longer than nbytes
		{{4089, 45}},					 // the value spans a page boundary
		{{4094, 9}, {4095, 2}, {12, 0}, {0, 50}},	 // an empty entry inside
	};
	for (size_t t = 0; t < splits.size(); t++) {
		SCOPED_TRACE(testing::Message() << "split " << t);
		SgList sg(splits[t]);
		int sign = -1;
		ASSERT_EQ(mpi_write_to_sgl(a, sg, nbytes, &sign), 0);
		EXPECT_EQ(sign, 0);
		EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
		std::vector<u8> expect(zeros, 0);
		expect.insert(expect.end(), bytes.begin(), bytes.end());
		expect.resize(sg.total, 0xEE); // nothing written past nbytes
		EXPECT_EQ(sg.contents(), expect);

		// Whole, cut inside the value, cut just after the first
		// significant byte, and only the zeros.
		for (unsigned int len : {nbytes, nbytes - 5, zeros + 1, zeros}) {
			SCOPED_TRACE(len);
			Mpi want_v(mpi_read_raw_data(expect.data(), len));
			Mpi b(mpi_read_raw_from_sgl(sg, len));
			ASSERT_NE(b.p, nullptr);
			EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
			EXPECT_EQ(hexof(b), hexof(want_v));
			EXPECT_EQ(b.p->used_limbs, want_v.p->used_limbs);
			EXPECT_EQ(b.p->bit_count, want_v.p->bit_count);
			EXPECT_EQ(b.p->sign, 0);
		}
	}
	Mpi again(mpi_read_raw_from_sgl(SgList({{0, 45}}), 0));
	ASSERT_NE(again.p, nullptr);
	EXPECT_EQ(again.p->used_limbs, 0);
	EXPECT_EQ(again.p->bit_count, 0u);
}

TEST_F(MpiTest, ScatterGatherRefusals)
{
	// The full limb size must fit, even when the value would in fewer bytes.
	Mpi neg("-5");
	SgList sg({{10, 3}, {4094, 3}});
	int sign = 0;
	EXPECT_EQ(mpi_write_to_sgl(neg, sg, 3, &sign), -EOVERFLOW);
	EXPECT_EQ(sign, 1);
	EXPECT_EQ(mpi_write_to_sgl(neg, sg, 7, nullptr), -EINVAL) << "list too short";
	EXPECT_EQ(sg.contents(), std::vector<u8>(6, 0xEE)) << "nothing written";
	ASSERT_EQ(mpi_write_to_sgl(neg, sg, 6, &sign), 0);
	EXPECT_EQ(sg.contents(), (std::vector<u8>{0, 0, 0, 0, 0, 5}));
	EXPECT_EQ(mpi_read_raw_from_sgl(sg, 7), nullptr) << "list too short";

	// 16384 significant bits at most, leading zeros not counted.
	SgList big({{4000, 1000}, {3, 1049}});
	std::vector<u8> v(2049, 0x31);
	v[0] = 0x80;
	big.load(v);
	vorix_shim::printk_clear();
	EXPECT_EQ(mpi_read_raw_from_sgl(big, 2049), nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("MPI: mpi too large (16392 bits)"), std::string::npos);
	EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
	v[0] = 0;
	v[1] = 0x80;
	big.load(v);
	Mpi ok(mpi_read_raw_from_sgl(big, 2049));
	ASSERT_NE(ok.p, nullptr);
	EXPECT_EQ(ok.p->bit_count, 16384u);
	EXPECT_EQ(ok.p->used_limbs, 512);
	EXPECT_EQ(ok.p->limbs[511], 0x80313131u);
	EXPECT_EQ(ok.p->limbs[0], 0x31313131u);

	// Reading allocates after the zero skip and fails cleanly; writing
	// allocates nothing.
	for (unsigned int len : {2049u, 1u}) {
		vorix_shim::fail_allocations_after = 0;
		EXPECT_EQ(mpi_read_raw_from_sgl(big, len), nullptr) << len;
		vorix_shim::fail_allocations_after = 1;
		EXPECT_EQ(mpi_read_raw_from_sgl(big, 2049), nullptr) << "limbs";
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
	}
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(mpi_write_to_sgl(ok, big, 2049, nullptr), 0);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(big.contents(), v);
}

// Every void operation of the original design reports allocation failure
// and leaves the destination as it was.
TEST_F(MpiTest, AllocationFailureIsReportedAndHarmless)
{
	Mpi a("123456789abcdef0123456789abcdef"), b("fedcba9876543210fedcba98"), w("77");
	struct op {
		const char *name;
		int (*fn)(mpi *, mpi *, mpi *);
	} ops[] = {
		{"add", mpi_add},
		{"sub", mpi_sub},
		{"mul", mpi_mul},
		{"rem_floor", mpi_rem_floor},
		{"rem_trunc", mpi_rem_trunc},
	};
	for (auto &o : ops) {
		vorix_shim::fail_allocations_after = 0;
		EXPECT_EQ(o.fn(w, a, b), -ENOMEM) << o.name;
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(hexof(w), "77") << o.name;
	}
	Mpi res("77"), m("fedcba9876543210fedcba98fedcba9876543210fedcba98fedcba9876543210fedcba98"), e("10001");
	for (int k = 0; k < 8; k++) {
		vorix_shim::fail_allocations_after = k;
		int err = mpi_powm(res, a, e, m);
		vorix_shim::fail_allocations_after = -1;
		if (err == 0)
			break;
		EXPECT_EQ(err, -ENOMEM);
	}
	Mpi x("77"), n("fffffffb");
	vorix_shim::fail_allocations_after = 3;
	EXPECT_EQ(mpi_invm(x, a, n), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(hexof(x), "77");
}

// Operands carrying zero top limbs (fitted to a fixed size) are added and
// subtracted by their value, not by their limb count.
TEST_F(MpiTest, AdditionWithZeroTopLimbsUsesTheValue)
{
	Mpi small("5"), big("100000000000000000000000000000000000000"), w;
	ASSERT_EQ(mpi_grow(small, 8), 0);
	for (int i = 1; i < 8; i++)
		small.p->limbs[i] = 0;
	small.p->used_limbs = 8;
	ASSERT_EQ(mpi_sub(w, small, big), 0);
	EXPECT_EQ(hexof(w), "-fffffffffffffffffffffffffffffffffffffb");
	ASSERT_EQ(mpi_add(w, small, big), 0);
	EXPECT_EQ(hexof(w), "100000000000000000000000000000000000005");
	Mpi mbig("-100000000000000000000000000000000000000");
	ASSERT_EQ(mpi_add(w, small, mbig), 0);
	EXPECT_EQ(hexof(w), "-fffffffffffffffffffffffffffffffffffffb");
	ASSERT_EQ(mpi_sub_ui(w, small, 7), 0);
	EXPECT_EQ(hexof(w), "-2");
}
