// The table of built-in console fonts, look-up by exact name, and the
// choice of a default: a score for suiting the screen height, a penalty for
// very dense text and a bonus for sizes the display can draw; the earlier
// font wins a tie.
#include <vorix/font.h>

namespace vorix {
static const console_font *const fonts[] = {&font_vga_8x8, &font_vga_8x16};

static bool same(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

const console_font *find_font(const char *name)
{
	for (const console_font *f : fonts)
		if (same(f->name, name))
			return f;
	return nullptr;
}

const console_font *get_default_font(int xres, int yres, u32 font_w, u32 font_h)
{
	const console_font *best = nullptr;
	int best_score = -10000;

	for (const console_font *f : fonts) {
		int score = f->preference;
		if ((yres < 400) == (f->height <= 8))
			score += 1000;
		int cells = (xres / f->width) * (yres / f->height);
		if (cells > 21000)
			score += 20 - cells / 1000;
		if ((font_w & (1U << (f->width - 1))) && (font_h & (1U << (f->height - 1))))
			score += 1000;
		if (score > best_score) {
			best = f;
			best_score = score;
		}
	}
	return best;
}
} // namespace vorix
