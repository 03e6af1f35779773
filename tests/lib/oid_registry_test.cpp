// OID registry: look-ups of every registered identifier (bodies encoded
// independently here from the dotted forms), near misses, parse_OID's
// framing checks, dotted printing with its buffer and malformation cases,
// and refusal of components that overflow 32 bits.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/oid_registry.h>

using namespace vorix;

namespace {
// A few registry entries by number, encoded by the test itself.
std::vector<unsigned char> encode(const std::string &dotted)
{
	std::vector<unsigned long> arcs;
	size_t pos = 0;
	while (pos <= dotted.size()) {
		size_t dot = dotted.find('.', pos);
		if (dot == std::string::npos)
			dot = dotted.size();
		arcs.push_back(std::stoul(dotted.substr(pos, dot - pos)));
		pos = dot + 1;
	}
	std::vector<unsigned char> out = {(unsigned char)(arcs[0] * 40 + arcs[1])};
	for (size_t i = 2; i < arcs.size(); i++) {
		std::vector<unsigned char> g;
		unsigned long a = arcs[i];
		do {
			g.insert(g.begin(), (unsigned char)(a & 0x7f));
			a >>= 7;
		} while (a);
		for (size_t k = 0; k + 1 < g.size(); k++)
			g[k] |= 0x80;
		out.insert(out.end(), g.begin(), g.end());
	}
	return out;
}

const std::pair<oid_number, const char *> known[] = {
	{0, "1.2.840.10030.4.3"},	  {4, "1.2.840.10045.3.1.7"},	     {10, "1.2.840.113549.1.1.1"},
	{26, "1.2.840.113549.1.9.16.2.11"}, {30, "1.2.840.48018.1.2.2"},     {43, "1.3.5.1.5.2.7"},
	{46, "1.3.14.3.2.26"},		  {48, "2.16.840.1.101.3.4.2.1"},   {52, "2.5.4.3"},
	{73, "2.5.29.37"},		  {91, "1.2.643.7.1.2.1.2.3"},	     {95, "1.2.156.10197.1.504"},
	{98, "2.23.133.10.1.5"},
};
} // namespace

TEST(OidRegistry, EveryRegisteredIdentifierIsFoundAndPrinted)
{
	for (auto &[n, dotted] : known) {
		auto body = encode(dotted);
		EXPECT_EQ(look_up_OID(body.data(), body.size()), n) << dotted;
		char buf[64];
		EXPECT_EQ(sprint_OID(n, buf, sizeof(buf)), (int)strlen(dotted));
		EXPECT_STREQ(buf, dotted);
	}
	// All 99: print each, re-encode the text and look it up again.
	for (oid_number n = 0; n < oid_not_found; n++) {
		char buf[64];
		ASSERT_GT(sprint_OID(n, buf, sizeof(buf)), 0) << n;
		auto body = encode(buf);
		EXPECT_EQ(look_up_OID(body.data(), body.size()), n) << buf;
	}
}

TEST(OidRegistry, NearMissesAreNotFound)
{
	const unsigned char rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
	EXPECT_EQ(look_up_OID(rsa, sizeof(rsa)), 10u);
	const unsigned char cn[] = {0x55, 0x04, 0x03};
	EXPECT_EQ(look_up_OID(cn, sizeof(cn)), 52u);
	for (size_t i = 0; i < sizeof(rsa); i++) {
		unsigned char m[sizeof(rsa)];
		memcpy(m, rsa, sizeof(rsa));
		m[i] ^= 0x10;
		EXPECT_EQ(look_up_OID(m, sizeof(m)), oid_not_found) << i;
	}
	const unsigned char longer[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x00};
	EXPECT_EQ(look_up_OID(longer, sizeof(longer)), oid_not_found);
	EXPECT_EQ(look_up_OID(rsa, 0), oid_not_found);
}

TEST(OidRegistry, ParseOidFraming)
{
	oid_number n = 1234;
	const unsigned char good[] = {0x06, 0x03, 0x55, 0x04, 0x03};
	EXPECT_EQ(parse_OID(good, sizeof(good), &n), 0);
	EXPECT_EQ(n, 52u);
	const unsigned char badlen[] = {0x06, 0x04, 0x55, 0x04, 0x03};
	EXPECT_EQ(parse_OID(badlen, sizeof(badlen), &n), -EBADMSG);
	const unsigned char tiny[] = {0x06, 0x01};
	EXPECT_EQ(parse_OID(tiny, sizeof(tiny), &n), -EBADMSG);
	const unsigned char unknown[] = {0x06, 0x02, 0x55, 0x07};
	EXPECT_EQ(parse_OID(unknown, sizeof(unknown), &n), 0);
	EXPECT_EQ(n, oid_not_found);
	const unsigned char tag[] = {0x04, 0x03, 0x55, 0x04, 0x03};
	EXPECT_EQ(parse_OID(tag, sizeof(tag), &n), -EBADMSG);
	// A long-form length octet is not a length.
	std::vector<unsigned char> longform(0x83, 0x01);
	longform[0] = 0x06;
	longform[1] = 0x81;
	EXPECT_EQ(parse_OID(longform.data(), longform.size(), &n), -EBADMSG);
}

TEST(OidRegistry, SprintOidBuffersAndMalformations)
{
	const unsigned char rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
	char buf[64];
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), buf, sizeof(buf)), 20);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.1");
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), buf, 20), -ENOBUFS);
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), buf, 21), 20);
	const unsigned char cut[] = {0x2A, 0x86};
	EXPECT_EQ(sprint_oid(cut, sizeof(cut), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "1.2(bad)");
	EXPECT_EQ(sprint_oid(cut, 0, buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");

	// 2^32 - 1 fits; 2^32 does not and is refused instead of wrapping to 0.
	const unsigned char max32[] = {0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F};
	EXPECT_EQ(sprint_oid(max32, sizeof(max32), buf, sizeof(buf)), 14);
	EXPECT_STREQ(buf, "1.2.4294967295");
	const unsigned char over[] = {0x2A, 0x90, 0x80, 0x80, 0x80, 0x00};
	EXPECT_EQ(sprint_oid(over, sizeof(over), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "1.2(bad)");
}
