// Build-ID readers: the note scan and the ELF header walk over the first
// page of a file. Everything read is bounds-checked against the page or the
// note area, with every sum checked for overflow, because the page comes
// from a user's file.
#include <vorix/buildid.h>
#include <vorix/errno.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr u32 NT_GNU_BUILD_ID = 3;
constexpr u32 PAGE = 4096;

u32 rd32(const unsigned char *p) { u32 v; __builtin_memcpy(&v, p, 4); return v; }
u16 rd16(const unsigned char *p) { u16 v; __builtin_memcpy(&v, p, 2); return v; }

inline bool add_ok(u32 a, u32 b, u32 *r) { return !__builtin_add_overflow(a, b, r); }

int parse_notes(const unsigned char *area, unsigned char *build_id, u32 *size, u32 note_size)
{
	u32 off = 0;
	if (note_size <= 12)
		return -EINVAL;
	while (note_size - off > 12) {
		const unsigned char *n = area + off;
		u32 namesz = rd32(n), descsz = rd32(n + 4), type = rd32(n + 8);
		u32 name_al, desc_al, total, next;
		if (!add_ok(namesz, 3, &name_al) || !add_ok(descsz, 3, &desc_al))
			break;
		name_al &= ~3u;
		desc_al &= ~3u;
		if (!add_ok(12, name_al, &total) || !add_ok(total, desc_al, &total) ||
		    !add_ok(off, total, &next) || next > note_size)
			break;
		if (type == NT_GNU_BUILD_ID && namesz == 4 && !memcmp(n + 12, "GNU", 4) && descsz > 0 &&
		    descsz <= BUILD_ID_SIZE_MAX) {
			__builtin_memcpy(build_id, n + 12 + name_al, descsz);
			__builtin_memset(build_id + descsz, 0, BUILD_ID_SIZE_MAX - descsz);
			if (size)
				*size = descsz;
			return 0;
		}
		off = next;
	}
	return -EINVAL;
}
} // namespace

int build_id_parse_buffer(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_notes(static_cast<const unsigned char *>(buf), build_id, nullptr, buf_size);
}

int build_id_parse_elf_page(const void *page, unsigned char *build_id, u32 *size)
{
	const unsigned char *e = static_cast<const unsigned char *>(page);
	if (memcmp(e, "\177ELF", 4))
		return -EINVAL;
	u16 type = rd16(e + 16);
	if (type != 2 && type != 3)
		return -EINVAL;

	u32 phoff, phnum, phentsize, max_phnum;
	if (e[4] == 1) {
		phoff = rd32(e + 28);
		phnum = rd16(e + 44);
		phentsize = 32;
		max_phnum = 126;
		if (phoff != 52)
			return -EINVAL;
	} else if (e[4] == 2) {
		if (rd32(e + 32) != 64 || rd32(e + 36) != 0)
			return -EINVAL;
		phoff = 64;
		phnum = rd16(e + 56);
		phentsize = 56;
		max_phnum = 72;
	} else {
		return -EINVAL;
	}
	if (phnum < 1 || phnum > max_phnum)
		return -EINVAL;

	for (u32 i = 0; i < phnum; i++) {
		const unsigned char *ph = e + phoff + i * phentsize;
		u32 p_type = rd32(ph), off, filesz;
		if (e[4] == 1) {
			off = rd32(ph + 4);
			filesz = rd32(ph + 16);
		} else {
			// Only the low halves of the 64-bit offset and size count.
			off = rd32(ph + 8);
			filesz = rd32(ph + 32);
		}
		if (p_type != 4)
			continue;
		u32 end;
		if (!add_ok(off, filesz, &end) || end > PAGE)
			continue;
		if (!parse_notes(e + off, build_id, size, filesz))
			return 0;
	}
	return -EINVAL;
}
} // namespace vorix
