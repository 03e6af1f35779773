// Counting the warnings that host tests provoke, from the captured log.
#include "containers.h"
#include "printk.h"
#include <string>

namespace vorix_shim {
// Warnings reported so far: each one ends its report with an end-trace line.
long warn_count()
{
	const std::string &log = printk_log();
	long n = 0;
	for (size_t at = log.find("---[ end trace"); at != std::string::npos; at = log.find("---[ end trace", at + 1))
		n++;
	return n;
}

// A warning with a message prints the cut-here line, the message, then the
// "WARNING: CPU:" line: the message is what lies between the last two.
std::string last_warning()
{
	const std::string &log = printk_log();
	const std::string cut = "------------[ cut here ]------------\n";
	size_t at = log.rfind(cut);
	if (at == std::string::npos)
		return "";
	at += cut.size();
	size_t end = log.find("WARNING: CPU:", at);
	std::string msg = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
	// The report's own level marker precedes "WARNING: CPU:".
	if (msg.size() >= 2 && msg[msg.size() - 2] == '\001')
		msg.erase(msg.size() - 2);
	return msg;
}
} // namespace vorix_shim
