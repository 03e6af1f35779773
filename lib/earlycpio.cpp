// Lookup of a file in a "newc" cpio image (magic "070701", or "070702" with
// checksums): 110-byte ASCII headers of 8-digit hexadecimal fields, the
// name, data 4-aligned after it, the next header 4-aligned after the data.
// Any malformed header ends the search; addresses are checked for wrapping
// and for running past the image.
#include <vorix/earlycpio.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
namespace {
enum cpio_fields { C_MAGIC, C_INO, C_MODE, C_UID, C_GID, C_NLINK, C_MTIME, C_FILESIZE, C_MAJ, C_MIN,
		   C_RMAJ, C_RMIN, C_NAMESIZE, C_CHKSUM, C_NFIELDS };
constexpr size_t CPIO_HEADER_SIZE = 110;

inline unsigned long align4(unsigned long x) { return (x + 3) & ~3UL; }
} // namespace

cpio_data cpio_find_file(const char *path, void *data, size_t len, long *nextoff)
{
	cpio_data cd = {nullptr, 0, ""};
	const size_t mypathsize = strlen(path);
	const char *p = static_cast<const char *>(data);
	const char *const start = p;
	unsigned long ch[C_NFIELDS];

	while (len > CPIO_HEADER_SIZE) {
		if (!*p) {
			// Padding between archives.
			p += 4;
			len -= len < 4 ? len : 4;
			continue;
		}
		// 6 characters of magic, then 13 fields of 8.
		const char *q = p;
		for (int i = 0; i < C_NFIELDS; i++) {
			unsigned long v = 0;
			for (int j = i == C_MAGIC ? 6 : 8; j > 0; j--) {
				v <<= 4;
				char c = *q++;
				if (c >= '0' && c <= '9')
					v += (unsigned long)(c - '0');
				else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
					v += (unsigned long)((c | 0x20) - 'a' + 10);
				else
					return cd;
			}
			ch[i] = v;
		}
		if ((ch[C_MAGIC] - 0x070701) > 1)
			return cd;

		unsigned long name = (unsigned long)q;
		unsigned long dptr = align4(name + ch[C_NAMESIZE]);
		unsigned long nptr = align4(dptr + ch[C_FILESIZE]);
		unsigned long end = (unsigned long)p + len;
		if (dptr < name || nptr < dptr || nptr > end)
			return cd;

		if ((ch[C_MODE] & 0170000) == 0100000 && ch[C_NAMESIZE] >= mypathsize &&
		    !memcmp(q, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)(nptr - (unsigned long)start);
			if (ch[C_NAMESIZE] - mypathsize >= MAX_CPIO_FILE_NAME)
				pr_warn("File %s exceeding MAX_CPIO_FILE_NAME [%d]\n", q, MAX_CPIO_FILE_NAME);
			strscpy(cd.name, q + mypathsize, MAX_CPIO_FILE_NAME);
			cd.data = reinterpret_cast<void *>(dptr);
			cd.size = ch[C_FILESIZE];
			return cd;
		}
		len -= nptr - (unsigned long)p;
		p = reinterpret_cast<const char *>(nptr);
	}
	return cd;
}
} // namespace vorix
