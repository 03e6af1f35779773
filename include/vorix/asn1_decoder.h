// BER decoder driven by a compiled grammar: a byte-code program per ASN.1
// module plus a table of action callbacks named by index.
#pragma once
#include <vorix/types.h>

namespace vorix {
// Called for each element of interest: header length, tag, contents and
// their length. A negative result aborts decoding with that value.
typedef int (*asn1_action)(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

struct asn1_grammar {
	const unsigned char *program;
	size_t program_len;
	const asn1_action *actions;
};

enum asn1_opcode : unsigned char {
	op_match = 0x00,
	op_match_opt = 0x01,
	op_match_act = 0x02,
	op_match_opt_act = 0x03,
	op_match_call = 0x04,
	op_match_opt_call = 0x05,
	op_match_any = 0x08,
	op_match_any_opt = 0x09,
	op_match_any_act = 0x0A,
	op_match_any_opt_act = 0x0B,
	op_alt_match_opt = 0x11,
	op_alt_match_opt_act = 0x13,
	op_alt_match_opt_call = 0x15,
	op_alt_match_any = 0x18,
	op_alt_match_any_opt = 0x19,
	op_alt_match_any_act = 0x1A,
	op_alt_match_any_opt_act = 0x1B,
	op_require_match = 0x1C,
	op_complete = 0x1D,
	op_act = 0x1E,
	op_act_if_returned = 0x1F,
	op_end = 0x20,
	op_end_require_match = 0x21,
	op_end_loop = 0x22,
	op_end_loop_opt = 0x23,
	op_end_act = 0x24,
	op_end_require_match_act = 0x25,
	op_end_loop_act = 0x26,
	op_end_loop_opt_act = 0x27,
	op_return = 0x28,
};

// 0, -EMSGSIZE for 64 KiB of input or more, -EBADMSG for malformed input
// or program, or an action's negative result.
int asn1_ber_decoder(const asn1_grammar *grammar, void *context, const unsigned char *data, size_t datalen);
} // namespace vorix
