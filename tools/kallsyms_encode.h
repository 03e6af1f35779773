// The kernel symbol table's compressed layout, as the build writes it and
// the host tests build it for the kernel's reader.
//
// Every entry is a type letter followed by the symbol's name, stored as a
// length and a list of one-byte token numbers; a token is a string from a
// 256-entry table. Tokens start as the single characters the names use; the
// free numbers are then given, one at a time, to the most frequent pair of
// adjacent tokens (ties go to the lowest pair), so the encoding depends only
// on the input and two runs over one image write the same table.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kallsyms_encode {

constexpr size_t max_name = 511;

struct symbol {
	uint32_t offset;	// from the relative base
	char type;		// 't', 'T', 'W' ...
	std::string name;
};

struct table {
	uint32_t count = 0;
	std::vector<uint32_t> offsets;
	std::vector<uint8_t> names;		// the name stream
	std::vector<uint32_t> markers;		// stream offset of entries 0, 256, 512, ...
	std::vector<char> token_table;		// 256 NUL-terminated strings
	std::vector<uint16_t> token_index;	// 256 offsets into token_table
	std::vector<uint8_t> seqs_of_names;	// 3-byte big-endian positions, by name
};

// syms must be sorted by offset; names longer than max_name are cut.
inline table encode(const std::vector<symbol> &syms)
{
	table t;
	t.count = static_cast<uint32_t>(syms.size());
	std::vector<std::string> tokens;
	std::map<unsigned char, int> single;
	std::vector<std::vector<int>> seqs;
	for (const symbol &s : syms) {
		std::string entry = std::string(1, s.type) + s.name.substr(0, max_name);
		std::vector<int> seq;
		for (unsigned char c : entry) {
			if (!single.count(c)) {
				single[c] = static_cast<int>(tokens.size());
				tokens.emplace_back(1, static_cast<char>(c));
			}
			seq.push_back(single[c]);
		}
		seqs.push_back(std::move(seq));
	}
	while (tokens.size() < 256) {
		std::unordered_map<uint32_t, uint32_t> pairs;
		for (const auto &seq : seqs)
			for (size_t i = 0; i + 1 < seq.size(); i++)
				pairs[static_cast<uint32_t>(seq[i]) << 8 | static_cast<uint32_t>(seq[i + 1])]++;
		uint32_t best = 0, best_count = 1;
		for (auto [pair, n] : pairs)
			if (n > best_count || (n == best_count && n > 1 && pair < best))
				best = pair, best_count = n;
		if (best_count < 2)
			break;
		int a = static_cast<int>(best >> 8), b = static_cast<int>(best & 0xff);
		int merged = static_cast<int>(tokens.size());
		tokens.push_back(tokens[a] + tokens[b]);
		for (auto &seq : seqs) {
			std::vector<int> out;
			for (size_t i = 0; i < seq.size(); i++) {
				if (i + 1 < seq.size() && seq[i] == a && seq[i + 1] == b) {
					out.push_back(merged);
					i++;
				} else {
					out.push_back(seq[i]);
				}
			}
			seq = std::move(out);
		}
	}
	tokens.resize(256);

	for (size_t i = 0; i < syms.size(); i++) {
		if (i % 256 == 0)
			t.markers.push_back(static_cast<uint32_t>(t.names.size()));
		size_t len = seqs[i].size();
		if (len < 128) {
			t.names.push_back(static_cast<uint8_t>(len));
		} else {
			t.names.push_back(static_cast<uint8_t>((len & 0x7f) | 0x80));
			t.names.push_back(static_cast<uint8_t>(len / 128));
		}
		for (int tok : seqs[i])
			t.names.push_back(static_cast<uint8_t>(tok));
		t.offsets.push_back(syms[i].offset);
	}
	for (const std::string &tok : tokens) {
		t.token_index.push_back(static_cast<uint16_t>(t.token_table.size()));
		t.token_table.insert(t.token_table.end(), tok.begin(), tok.end());
		t.token_table.push_back('\0');
	}
	std::vector<uint32_t> by_name(syms.size());
	for (uint32_t i = 0; i < by_name.size(); i++)
		by_name[i] = i;
	std::stable_sort(by_name.begin(), by_name.end(), [&](uint32_t x, uint32_t y) {
		return std::strcmp(syms[x].name.substr(0, max_name).c_str(), syms[y].name.substr(0, max_name).c_str()) < 0;
	});
	for (uint32_t pos : by_name) {
		t.seqs_of_names.push_back(static_cast<uint8_t>(pos >> 16));
		t.seqs_of_names.push_back(static_cast<uint8_t>(pos >> 8));
		t.seqs_of_names.push_back(static_cast<uint8_t>(pos));
	}
	return t;
}

} // namespace kallsyms_encode
