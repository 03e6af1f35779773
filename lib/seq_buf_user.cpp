// Copying the text of a sequence buffer to user memory.
#include <vorix/seq_buf.h>
#include <vorix/bug.h>
#include <vorix/errno.h>

namespace vorix {
int seq_buf_copy_to_user(seq_buf *s, char __user *ubuf, size_t start, int cnt)
{
	if (!cnt)
		return 0;
	size_t len = seq_buf_used(s);
	if (len <= start)
		return -EBUSY;
	// A count that is negative as a signed size is refused by the copy's
	// size check.
	if (WARN_ON_ONCE(cnt < 0))
		return -EFAULT;
	len -= start;
	if ((size_t)cnt > len)
		cnt = (int)len;
	unsigned long ret = copy_to_user(ubuf, s->buffer + start, cnt);
	if (ret == (unsigned long)cnt)
		return -EFAULT;
	return cnt - (int)ret;
}
} // namespace vorix
