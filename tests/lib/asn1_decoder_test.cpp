// BER decoder: a public-key grammar on DER input, truncated and over-long
// encodings (every prefix, in exact-size heap buffers so that ASan catches
// any read past the input), stack limits, optional and alternative
// elements, indefinite lengths, the real length for constructed elements
// of indefinite length, and random input.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "printk.h"
#include <vorix/asn1_decoder.h>
#include <vorix/errno.h>

using namespace vorix;

namespace {
struct call {
	int action;
	unsigned char tag;
	size_t hdrlen;
	std::vector<unsigned char> value;
};
std::vector<call> calls;

template <int N> int record(void *, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	const unsigned char *v = static_cast<const unsigned char *>(value);
	calls.push_back({N, tag, hdrlen, std::vector<unsigned char>(v, v + vlen)});
	return 0;
}
int fail(void *, size_t, unsigned char, const void *, size_t) { return -ENOKEY; }

const asn1_action actions[] = {record<0>, record<1>, record<2>, fail};

// Runs the program over data copied into a heap buffer of exactly its size.
int run(const std::vector<unsigned char> &prog, const std::vector<unsigned char> &data)
{
	calls.clear();
	asn1_grammar g = {prog.data(), prog.size(), actions};
	std::unique_ptr<unsigned char[]> buf(new unsigned char[data.size() ? data.size() : 1]);
	if (!data.empty())
		memcpy(buf.get(), data.data(), data.size());
	return asn1_ber_decoder(&g, nullptr, buf.get(), data.size());
}

// SEQUENCE { INTEGER (action 1), INTEGER (action 0) }
const std::vector<unsigned char> pubkey_prog = {0x00, 0x30, 0x02, 0x02, 0x01, 0x02, 0x02, 0x00, 0x20, 0x1D};

std::vector<unsigned char> pubkey_der()
{
	std::vector<unsigned char> mod(129, 0xA5);
	mod[0] = 0x00;
	std::vector<unsigned char> d = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81};
	d.insert(d.end(), mod.begin(), mod.end());
	d.insert(d.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
	return d;
}
} // namespace

TEST(Asn1, PublicKeyGrammar)
{
	auto der = pubkey_der();
	ASSERT_EQ(run(pubkey_prog, der), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].action, 1);
	EXPECT_EQ(calls[0].tag, 0x02);
	EXPECT_EQ(calls[0].hdrlen, 3u);
	EXPECT_EQ(calls[0].value.size(), 129u);
	EXPECT_EQ(calls[1].action, 0);
	EXPECT_EQ(calls[1].value, (std::vector<unsigned char>{0x01, 0x00, 0x01}));

	// A trailing byte inside the SEQUENCE makes op_end fail.
	auto bad = der;
	bad[2]++;
	bad.push_back(0x00);
	EXPECT_EQ(run(pubkey_prog, bad), -EBADMSG);

	std::vector<unsigned char> huge(65536, 0);
	EXPECT_EQ(run(pubkey_prog, huge), -EMSGSIZE);

	// An action's error is returned as it is.
	std::vector<unsigned char> prog = {0x00, 0x30, 0x02, 0x02, 0x03, 0x02, 0x02, 0x00, 0x20, 0x1D};
	EXPECT_EQ(run(prog, der), -ENOKEY);
}

// Every strict prefix, and every length field made larger than the data,
// is refused without reading past the input.
TEST(Asn1, TruncatedAndOverlongEncodingsAreRefused)
{
	auto der = pubkey_der();
	for (size_t n = 0; n < der.size(); n++)
		EXPECT_EQ(run(pubkey_prog, std::vector<unsigned char>(der.begin(), der.begin() + n)), -EBADMSG) << n;
	for (size_t pos : {2u, 5u}) {
		auto bad = der;
		bad[pos]++;
		EXPECT_EQ(run(pubkey_prog, bad), -EBADMSG) << pos;
	}
	auto bad = der;
	bad[6 + 129 + 1] = 0x04; // exponent length past the end
	EXPECT_EQ(run(pubkey_prog, bad), -EBADMSG);
	// Three length octets are refused by the matcher.
	std::vector<unsigned char> three = {0x30, 0x83, 0x00, 0x00, 0x03, 0x02, 0x01, 0x05};
	EXPECT_EQ(run(pubkey_prog, three), -EBADMSG);
	// A long-form tag is refused.
	std::vector<unsigned char> longtag = {0x1f, 0x81, 0x01, 0x00};
	EXPECT_EQ(run({0x08, 0x1D}, longtag), -EBADMSG);
}

TEST(Asn1, IndefiniteLengths)
{
	// An indefinite SEQUENCE whose skipped contents use a three-octet
	// length and a long-form tag: accepted while skipping, and the any-tag
	// action sees the contents up to and including the end-of-contents.
	std::vector<unsigned char> data = {0x30, 0x80, 0x04, 0x83, 0x00, 0x00, 0x02, 0xAA, 0xBB,
					   0x1f, 0x81, 0x01, 0x01, 0xCC, 0x00, 0x00};
	ASSERT_EQ(run({0x0A, 0x00, 0x1D}, data), 0);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].value.size(), data.size() - 2);

	// Constructed element of indefinite length with an action: the real
	// contents length, not the length octet.
	std::vector<unsigned char> seq = {0x30, 0x80, 0x02, 0x01, 0x07, 0x02, 0x01, 0x08, 0x00, 0x00};
	ASSERT_EQ(run({0x02, 0x30, 0x00, 0x02, 0x02, 0x01, 0x02, 0x02, 0x02, 0x24, 0x01, 0x1D}, seq), 0);
	ASSERT_EQ(calls.size(), 4u);
	EXPECT_EQ(calls[0].value.size(), 6u); // the SEQUENCE's contents
	EXPECT_EQ(calls[1].value, std::vector<unsigned char>{0x07});
	EXPECT_EQ(calls[2].value, std::vector<unsigned char>{0x08});
	EXPECT_EQ(calls[3].value.size(), 6u); // op_end_act

	// Missing end-of-contents, a bad one, and indefinite on a primitive.
	EXPECT_EQ(run({0x00, 0x30, 0x02, 0x02, 0x01, 0x02, 0x02, 0x02, 0x20, 0x1D},
		      std::vector<unsigned char>(seq.begin(), seq.end() - 2)),
		  -EBADMSG);
	auto badeoc = seq;
	badeoc.back() = 0x01;
	EXPECT_EQ(run({0x00, 0x30, 0x02, 0x02, 0x01, 0x02, 0x02, 0x02, 0x20, 0x1D}, badeoc), -EBADMSG);
	EXPECT_EQ(run({0x08, 0x1D}, {0x04, 0x80, 0x00, 0x00}), -EBADMSG);
}

TEST(Asn1, StackLimits)
{
	// n nested SEQUENCEs, each matched and ended.
	auto nested = [](int n) {
		std::vector<unsigned char> data(2 * n, 0), prog;
		for (int i = 0; i < n; i++) {
			data[2 * i] = 0x30;
			data[2 * i + 1] = (unsigned char)(2 * (n - i - 1));
			prog.insert(prog.end(), {0x00, 0x30});
		}
		prog.insert(prog.end(), n, 0x20);
		prog.push_back(0x1D);
		return std::pair{prog, data};
	};
	auto [p10, d10] = nested(10);
	EXPECT_EQ(run(p10, d10), 0);
	auto [p11, d11] = nested(11);
	EXPECT_EQ(run(p11, d11), -EBADMSG);

	// n nested subroutine calls, each matching an empty INTEGER; the
	// return of the call at 4k lands on a return (or, for k = 0, on
	// op_complete) at 4k + 3.
	auto calls_of = [](int n) {
		std::vector<unsigned char> prog, data;
		for (int k = 0; k < n; k++)
			prog.insert(prog.end(), {0x04, 0x02, (unsigned char)(4 * (k + 1)), (unsigned char)(k ? 0x28 : 0x1D)});
		prog.push_back(0x28);
		for (int k = 0; k < n; k++)
			data.insert(data.end(), {0x02, 0x00});
		return std::pair{prog, data};
	};
	auto [c10, e10] = calls_of(10);
	EXPECT_EQ(run(c10, e10), 0);
	auto [c11, e11] = calls_of(11);
	EXPECT_EQ(run(c11, e11), -EBADMSG);

	// Completion with an open element is reported.
	vorix_shim::printk_clear();
	EXPECT_EQ(run({0x00, 0x30, 0x1D}, {0x30, 0x00}), -EBADMSG);
	EXPECT_NE(vorix_shim::printk_log().find("ASN.1 decoder error: Stacks not empty at completion (0, 1)"),
		  std::string::npos);
}

TEST(Asn1, OptionalAlternativesAndReservedOpcodes)
{
	// SEQUENCE { INTEGER, [optional] OCTET STRING } without the option.
	std::vector<unsigned char> prog = {0x00, 0x30, 0x02, 0x02, 0x00, 0x03, 0x04, 0x01, 0x20, 0x1D};
	EXPECT_EQ(run(prog, {0x30, 0x03, 0x02, 0x01, 0x05}), 0);
	EXPECT_EQ(calls.size(), 1u);
	// The same element mandatory: refused.
	prog[5] = 0x02;
	EXPECT_EQ(run(prog, {0x30, 0x03, 0x02, 0x01, 0x05}), -EBADMSG);

	// CHOICE of INTEGER (action 0) or OCTET STRING (action 1), then a
	// required match: the second alternative is skipped once the first
	// matched.
	std::vector<unsigned char> choice = {0x13, 0x02, 0x00, 0x13, 0x04, 0x01, 0x1C, 0x1D};
	EXPECT_EQ(run(choice, {0x02, 0x01, 0x09}), 0);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].action, 0);
	EXPECT_EQ(run(choice, {0x04, 0x01, 0x09}), 0);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].action, 1);
	EXPECT_EQ(run(choice, {0x05, 0x00}), -EBADMSG); // neither: require fails

	vorix_shim::printk_clear();
	EXPECT_EQ(run({0x06}, {0x02, 0x01, 0x00}), -EBADMSG);
	EXPECT_NE(vorix_shim::printk_log().find("ASN.1 decoder error: Found reserved opcode (6) pc=0"), std::string::npos);
	EXPECT_EQ(run({}, {0x02, 0x01, 0x00}), -EBADMSG);
	EXPECT_EQ(run({0x02, 0x02}, {0x02, 0x01, 0x00}), -EBADMSG); // instruction past the end
}

TEST(Asn1, RandomInputNeverReadsPastTheEnd)
{
	std::mt19937 rng(19);
	const std::vector<unsigned char> progs[] = {
		pubkey_prog,
		{0x0A, 0x00, 0x1D},
		{0x00, 0x30, 0x09, 0x22, 0x02, 0x20, 0x1D},
		{0x02, 0x30, 0x00, 0x0A, 0x01, 0x23, 0x03, 0x1D},
	};
	for (int round = 0; round < 20000; round++) {
		std::vector<unsigned char> data(rng() % 24);
		for (auto &b : data) {
			unsigned int r = rng() % 8;
			b = r == 0 ? 0x30 : r == 1 ? 0x80 : r == 2 ? 0 : r == 3 ? 0x81 : (unsigned char)rng();
		}
		int ret = run(progs[round % 4], data);
		EXPECT_TRUE(ret == 0 || ret == -EBADMSG) << ret;
	}
}
