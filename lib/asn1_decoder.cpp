// BER decoder: runs a grammar's byte code over the input, matching tags,
// decoding definite and indefinite lengths, entering and leaving
// constructed elements (a stack of 10), looping over SEQUENCE OF / SET OF,
// calling grammar subroutines (a stack of 10) and handing elements to the
// grammar's actions. All state is on the caller's stack; no allocation, no
// lock. Every read of the input is bounded by the current end of data, so a
// truncated or over-long encoding is refused without reading past it.
//
// An action on a constructed element of indefinite length is given that
// element's real contents length (found by scanning for its end-of-contents
// octets), not the length octet.
#include <vorix/asn1_decoder.h>
#include <vorix/errno.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
constexpr unsigned int NR_CONS_STACK = 10;
constexpr unsigned int NR_JUMP_STACK = 10;

constexpr unsigned char FLAG_INDEFINITE = 0x01;
constexpr unsigned char FLAG_MATCHED = 0x02;
constexpr unsigned char FLAG_RETURNED = 0x04;
constexpr unsigned char FLAG_CONS = 0x20;

constexpr unsigned char OPT = 0x01, ACT = 0x02, CALL = 0x04, ANY = 0x08, ALT = 0x10;

struct op_lengths {
	unsigned char len[256];
	constexpr op_lengths() : len()
	{
		const unsigned char ops[][2] = {
			{0x00, 2}, {0x01, 2}, {0x02, 3}, {0x03, 3}, {0x04, 3}, {0x05, 3}, {0x08, 1}, {0x09, 1},
			{0x0A, 2}, {0x0B, 2}, {0x11, 2}, {0x13, 3}, {0x15, 3}, {0x18, 1}, {0x19, 1}, {0x1A, 2},
			{0x1B, 2}, {0x1C, 1}, {0x1D, 1}, {0x1E, 2}, {0x1F, 2}, {0x20, 1}, {0x21, 1}, {0x22, 2},
			{0x23, 2}, {0x24, 2}, {0x25, 2}, {0x26, 3}, {0x27, 3}, {0x28, 1},
		};
		for (auto &o : ops)
			len[o[0]] = o[1];
	}
};
constexpr op_lengths asn1_op_lengths;

// Finds the end of an indefinite-length element whose contents start at
// *dp: on success *dp is past its end-of-contents octets and *len the
// contents length including them.
int asn1_find_indefinite_length(const unsigned char *data, size_t datalen, size_t *_dp, size_t *_len)
{
	size_t dp = *_dp, len, n;
	int level = 1;

	for (;;) {
		if (datalen - dp < 2)
			return -EBADMSG;
		unsigned char tag = data[dp++];
		if (tag == 0) {
			if (data[dp++] != 0)
				return -EBADMSG;
			if (--level <= 0) {
				*_len = dp - *_dp;
				*_dp = dp;
				return 0;
			}
			continue;
		}
		if ((tag & 0x1f) == 0x1f) {
			unsigned char more;
			do {
				if (datalen - dp < 2)
					return -EBADMSG;
				more = data[dp++];
			} while (more & 0x80);
		}
		len = data[dp++];
		if (len == 0x80) {
			if (!(tag & FLAG_CONS))
				return -EBADMSG;
			level++;
			continue;
		}
		if (len > 0x80) {
			n = len - 0x80;
			if (n > 3 || n > datalen - dp)
				return -EBADMSG;
			for (len = 0; n > 0; n--)
				len = (len << 8) | data[dp++];
		}
		if (len > datalen - dp)
			return -EBADMSG;
		dp += len;
	}
}
} // namespace

int asn1_ber_decoder(const asn1_grammar *grammar, void *context, const unsigned char *data, size_t datalen)
{
	const unsigned char *machine = grammar->program;
	const asn1_action *actions = grammar->actions;
	const size_t machlen = grammar->program_len;
	size_t pc = 0, dp = 0, tdp = 0, len = 0;
	unsigned char flags = 0, hdr = 0, tag = 0, op;
	unsigned short cons_dp_stack[NR_CONS_STACK];
	unsigned short cons_datalen_stack[NR_CONS_STACK];
	unsigned char cons_hdrlen_stack[NR_CONS_STACK];
	unsigned char jump_stack[NR_JUMP_STACK];
	unsigned int csp = 0, jsp = 0;
	int ret;

	if (datalen > 65535)
		return -EMSGSIZE;
	if (machlen == 0 || asn1_op_lengths.len[machine[0]] > machlen)
		return -EBADMSG;

	for (;;) {
		if (pc >= machlen)
			return -EBADMSG;
		op = machine[pc];
		const size_t oplen = asn1_op_lengths.len[op];
		if (pc + oplen > machlen)
			return -EBADMSG;

		if (op <= 0x1B && oplen) {
			// Skip an alternative once one has matched, and an optional
			// element at the end of the data.
			if (((op & ALT) && (flags & FLAG_MATCHED)) || ((op & OPT) && dp == datalen)) {
				flags &= (unsigned char)~FLAG_RETURNED;
				pc += oplen;
				continue;
			}
			flags = 0;
			hdr = 2;

			if (datalen - dp < 2)
				return -EBADMSG;
			tag = data[dp++];
			if ((tag & 0x1f) == 0x1f)
				return -EBADMSG;

			if (!(op & ANY)) {
				unsigned char optag = machine[pc + 1];
				flags |= optag & FLAG_CONS;
				// CONS in the grammar makes it mandatory in the data;
				// without it either form is accepted.
				unsigned char diff = (unsigned char)((optag ^ tag) & ~(optag & FLAG_CONS));
				if (diff) {
					if (op & OPT) {
						pc += oplen;
						dp--;
						continue;
					}
					return -EBADMSG;
				}
			}
			flags |= FLAG_MATCHED;

			len = data[dp++];
			if (len == 0x80) {
				if (!(tag & FLAG_CONS))
					return -EBADMSG;
				flags |= FLAG_INDEFINITE;
				if (datalen - dp < 2)
					return -EBADMSG;
			} else if (len > 0x80) {
				size_t n = len - 0x80;
				if (n > 2 || n > datalen - dp)
					return -EBADMSG;
				hdr = (unsigned char)(hdr + n);
				for (len = 0; n > 0; n--)
					len = (len << 8) | data[dp++];
				if (len > datalen - dp)
					return -EBADMSG;
			} else if (len > datalen - dp) {
				return -EBADMSG;
			}

			if (flags & FLAG_CONS) {
				if (csp >= NR_CONS_STACK)
					return -EBADMSG;
				if (flags & FLAG_INDEFINITE) {
					// The real extent, for the action below.
					size_t end = dp;
					ret = asn1_find_indefinite_length(data, datalen, &end, &len);
					if (ret < 0)
						return ret;
					len -= 2; // without the end-of-contents octets
				}
				cons_dp_stack[csp] = (unsigned short)dp;
				cons_hdrlen_stack[csp] = hdr;
				if (!(flags & FLAG_INDEFINITE)) {
					cons_datalen_stack[csp] = (unsigned short)datalen;
					datalen = dp + len;
				} else {
					cons_datalen_stack[csp] = 0;
				}
				csp++;
			}
			tdp = dp;

			// Where the data continues after this element: inside it for
			// a constructed one, past it for a primitive one (an any-tag
			// element of indefinite length is measured by scanning, its
			// end-of-contents octets included).
			size_t next = tdp + len;
			if (flags & FLAG_CONS) {
				next = tdp;
			} else if (flags & FLAG_INDEFINITE) {
				next = tdp;
				ret = asn1_find_indefinite_length(data, datalen, &next, &len);
				if (ret < 0)
					return ret;
			}

			if (op & CALL) {
				if (jsp >= NR_JUMP_STACK || pc + oplen > 255)
					return -EBADMSG;
				jump_stack[jsp++] = (unsigned char)(pc + oplen);
				pc = machine[pc + 2];
				continue;
			}
			if (op & ACT) {
				ret = actions[machine[pc + oplen - 1]](context, hdr, tag, data + tdp, len);
				if (ret < 0)
					return ret;
			}
			dp = next;
			pc += oplen;
			continue;
		}

		switch (op) {
		case op_require_match:
			if (!(flags & FLAG_MATCHED))
				return -EBADMSG;
			pc += oplen;
			continue;

		case op_complete:
			if (jsp != 0 || csp != 0) {
				pr_err("ASN.1 decoder error: Stacks not empty at completion (%u, %u)\n", jsp, csp);
				return -EBADMSG;
			}
			return 0;

		case op_act_if_returned:
			if (!(flags & FLAG_RETURNED)) {
				pc += oplen;
				continue;
			}
			[[fallthrough]];
		case op_act:
			ret = actions[machine[pc + 1]](context, hdr, tag, data + tdp, len);
			if (ret < 0)
				return ret;
			pc += oplen;
			continue;

		case op_end:
		case op_end_require_match:
		case op_end_loop:
		case op_end_loop_opt:
		case op_end_act:
		case op_end_require_match_act:
		case op_end_loop_act:
		case op_end_loop_opt_act: {
			const bool loop = op & 0x02, act = op & 0x04, require = (op & 0x01) && !loop;
			if (require && !(flags & FLAG_MATCHED))
				return -EBADMSG;
			if (csp == 0)
				return -EBADMSG;
			csp--;
			tdp = cons_dp_stack[csp];
			hdr = cons_hdrlen_stack[csp];
			size_t end = datalen;
			datalen = cons_datalen_stack[csp];
			if (datalen == 0) {
				// Indefinite length: more contents or end-of-contents.
				datalen = end;
				if (datalen - dp < 2)
					return -EBADMSG;
				if (data[dp] != 0) {
					if (loop) {
						csp++;
						pc = machine[pc + 1];
						continue;
					}
					return -EBADMSG;
				}
				if (data[dp + 1] != 0)
					return -EBADMSG;
				len = dp - tdp;
				dp += 2;
			} else {
				if (dp < end && loop) {
					datalen = end;
					csp++;
					pc = machine[pc + 1];
					continue;
				}
				if (dp != end)
					return -EBADMSG;
				len = end - tdp;
			}
			if (act) {
				ret = actions[machine[pc + oplen - 1]](context, hdr, 0, data + tdp, len);
				if (ret < 0)
					return ret;
			}
			pc += oplen;
			continue;
		}

		case op_return:
			if (jsp == 0)
				return -EBADMSG;
			pc = jump_stack[--jsp];
			flags |= FLAG_MATCHED | FLAG_RETURNED;
			continue;

		default:
			pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
			return -EBADMSG;
		}
	}
}
} // namespace vorix
