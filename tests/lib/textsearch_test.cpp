// Text search front end: registration rules, preparation (unknown names,
// loading "ts_<name>" on demand, empty patterns, init errors), searching a
// contiguous buffer through a test algorithm, and destruction.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "crypto_shim.h"
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/slab.h>
#include <vorix/textsearch.h>

using namespace vorix;

namespace {
int destroyed;

// A naive algorithm: the pattern follows the record.
struct naive_priv {
	unsigned int len;
	u8 pattern[32];
};

ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len > 32)
		return ERR_PTR<ts_config>(-EINVAL);
	ts_config *conf = alloc_ts_config(sizeof(naive_priv), gfp);
	if (IS_ERR(conf))
		return conf;
	auto *p = static_cast<naive_priv *>(ts_config_priv(conf));
	p->len = len;
	memcpy(p->pattern, pattern, len);
	conf->flags = flags;
	return conf;
}

unsigned int naive_find(ts_config *conf, ts_state *state)
{
	auto *p = static_cast<naive_priv *>(ts_config_priv(conf));
	std::string all;
	const u8 *block;
	unsigned int consumed = 0, n;
	while ((n = conf->get_next_block(consumed, &block, conf, state)) != 0) {
		all.append(reinterpret_cast<const char *>(block), n);
		consumed += n;
	}
	size_t at = all.find(reinterpret_cast<const char *>(p->pattern), state->offset, p->len);
	return at == std::string::npos ? 0xFFFFFFFFu : (unsigned int)at;
}

void naive_destroy(ts_config *) { destroyed++; }
void *naive_pattern(ts_config *conf) { return static_cast<naive_priv *>(ts_config_priv(conf))->pattern; }
unsigned int naive_pattern_len(ts_config *conf) { return static_cast<naive_priv *>(ts_config_priv(conf))->len; }

ts_ops naive = {"naive", naive_init, naive_find, naive_destroy, naive_pattern, naive_pattern_len, nullptr, nullptr};
ts_ops naive2 = {"naive", naive_init, naive_find, nullptr, naive_pattern, naive_pattern_len, nullptr, nullptr};
ts_ops plain = {"plain", naive_init, naive_find, nullptr, naive_pattern, naive_pattern_len, nullptr, nullptr};
} // namespace

TEST(Textsearch, RegistrationRules)
{
	ts_ops incomplete = naive;
	incomplete.find = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);
	ASSERT_EQ(textsearch_register(&naive), 0);
	EXPECT_EQ(textsearch_register(&naive2), -EEXIST);
	EXPECT_EQ(textsearch_unregister(&naive2), -ENOENT);
	EXPECT_EQ(textsearch_unregister(&naive), 0);
	EXPECT_EQ(textsearch_unregister(&naive), -ENOENT);
}

TEST(Textsearch, PrepareSearchAndDestroy)
{
	ASSERT_EQ(textsearch_register(&naive), 0);
	ts_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &naive);
	ts_state st;
	const char hay[] = "haystack with a needle inside";
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, sizeof(hay) - 1), 16u);
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, 10), 0xFFFFFFFFu);
	int before = destroyed;
	textsearch_destroy(conf);
	EXPECT_EQ(destroyed, before + 1);

	// An empty pattern is refused even for a known algorithm; init's error
	// comes back as it is.
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 0, GFP_KERNEL, 0)), -EINVAL);
	char longpat[40] = {};
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", longpat, 40, GFP_KERNEL, 0)), -EINVAL);
	ASSERT_EQ(textsearch_unregister(&naive), 0);
}

TEST(Textsearch, UnknownAlgorithmsAndLoadingOnDemand)
{
	vorix_shim::modules_requested.clear();
	EXPECT_EQ(PTR_ERR(textsearch_prepare("plain", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_TRUE(vorix_shim::modules_requested.empty());

	// With the flag, "ts_plain" is requested once; a loader that
	// registers the algorithm makes the second look-up succeed.
	vorix_shim::module_loader = [](const char *name) {
		if (std::string(name) == "ts_plain") {
			ASSERT_EQ(textsearch_register(&plain), 0);
		}
	};
	ts_config *conf = textsearch_prepare("plain", "ab", 2, GFP_KERNEL, TS_LOAD_MODULE);
	vorix_shim::module_loader = nullptr;
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(vorix_shim::modules_requested, std::vector<std::string>{"ts_plain"});
	// No destroy operation: the record is still released.
	textsearch_destroy(conf);
	ASSERT_EQ(textsearch_unregister(&plain), 0);

	vorix_shim::modules_requested.clear();
	EXPECT_EQ(PTR_ERR(textsearch_prepare("nothere", "ab", 2, GFP_KERNEL, TS_LOAD_MODULE)), -ENOENT);
	EXPECT_EQ(vorix_shim::modules_requested, std::vector<std::string>{"ts_nothere"});

	// An algorithm whose module is going away is not found.
	char going = 1;
	ts_ops gone = plain;
	gone.owner = reinterpret_cast<module *>(&going);
	ASSERT_EQ(textsearch_register(&gone), 0);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("plain", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	ASSERT_EQ(textsearch_unregister(&gone), 0);
}
