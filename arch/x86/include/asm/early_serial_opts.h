// Parsing of the early serial console's options: [,]port[,baud].
#pragma once

namespace vorix {
struct early_serial_opts {
	unsigned long port;
	unsigned int baud;
	unsigned int divisor;
};
// "0x" and a hexadecimal I/O port, or an optional "ttyS" and an index
// (1 is 0x2f8, anything else 0x3f8); after the next comma a baud rate in
// any base, 0 or missing meaning 9600. The divisor is never 0.
void early_serial_parse(const char *s, early_serial_opts *opts);
} // namespace vorix
