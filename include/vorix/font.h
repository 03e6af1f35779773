// Built-in console fonts: the font table, look-up by name and the choice of
// a default for a screen. Constant data and pure functions.
#pragma once
#include <vorix/types.h>

#define VGA8x8_IDX 0
#define VGA8x16_IDX 1

namespace vorix {
struct console_font {
	int font_index;
	const char *name;
	int width, height;
	int glyph_count;
	const void *glyphs; // preceded by four words, the third the data size
	int preference;
};

extern const console_font font_vga_8x8, font_vga_8x16;

// The glyph data's size in bytes, from the header before it.
inline unsigned int font_data_size(const console_font *f)
{
	return static_cast<const unsigned int *>(f->glyphs)[-2];
}

const console_font *find_font(const char *name);
// font_w / font_h: bit n - 1 set when glyphs n pixels wide / high can be drawn.
const console_font *get_default_font(int xres, int yres, u32 font_w, u32 font_h);
} // namespace vorix
