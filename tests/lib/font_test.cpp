// Built-in console fonts: look-up by name, the default-font scores of the
// design's examples, and the glyph data (sizes, the smiling face, 'A').
#include <gtest/gtest.h>
#include <cstring>
#include <vorix/font.h>

using namespace vorix;

TEST(Font, FindByExactName)
{
	EXPECT_EQ(find_font("VGA8x16"), &font_vga_8x16);
	EXPECT_EQ(find_font("VGA8x8"), &font_vga_8x8);
	EXPECT_EQ(find_font("vga8x16"), nullptr);
	EXPECT_EQ(find_font("VGA8x14"), nullptr);
	EXPECT_EQ(find_font("VGA8x1"), nullptr);
}

TEST(Font, DefaultFontScores)
{
	EXPECT_EQ(get_default_font(640, 480, ~0u, ~0u), &font_vga_8x16);
	EXPECT_EQ(get_default_font(320, 200, ~0u, ~0u), &font_vga_8x8);
	EXPECT_EQ(get_default_font(640, 480, ~0u, 1u << 7), &font_vga_8x8); // tie: the earlier
	EXPECT_EQ(get_default_font(2048, 1536, ~0u, ~0u), &font_vga_8x16);
	// Only 8x16 drawable on a small screen: 1000 each, 8x8 first.
	EXPECT_EQ(get_default_font(320, 200, ~0u, 1u << 15), &font_vga_8x8);
}

TEST(Font, GlyphData)
{
	EXPECT_EQ(font_vga_8x8.font_index, VGA8x8_IDX);
	EXPECT_EQ(font_vga_8x16.font_index, VGA8x16_IDX);
	EXPECT_EQ(font_data_size(&font_vga_8x8), 2048u);
	EXPECT_EQ(font_data_size(&font_vga_8x16), 4096u);
	EXPECT_EQ(font_vga_8x16.glyph_count, 256);
	const unsigned char smile16[16] = {0, 0, 0x7e, 0x81, 0xa5, 0x81, 0x81, 0xbd, 0x99, 0x81, 0x81, 0x7e, 0, 0, 0, 0};
	const unsigned char smile8[8] = {0x7e, 0x81, 0xa5, 0x81, 0xbd, 0x99, 0x81, 0x7e};
	auto g16 = static_cast<const unsigned char *>(font_vga_8x16.glyphs);
	auto g8 = static_cast<const unsigned char *>(font_vga_8x8.glyphs);
	EXPECT_EQ(memcmp(g16 + 16, smile16, 16), 0);
	EXPECT_EQ(memcmp(g8 + 8, smile8, 8), 0);
	const unsigned char a8[8] = {0x30, 0x78, 0xcc, 0xcc, 0xfc, 0xcc, 0xcc, 0x00};
	EXPECT_EQ(memcmp(g8 + 'A' * 8, a8, 8), 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(g16[0xdb * 16 + i], 0xff); // full block
}
