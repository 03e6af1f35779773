#!/bin/sh
# Links vmvorix: once with an empty symbol table, then with the table that
# tools/kallsyms made from that link, and checks that a third table equals
# the second (the table sits after all code, so it cannot move a function).
# usage: link-vmvorix.sh OUT LDS KALLSYMS CC ARCHIVE OBJECTS...
set -e
out=$1 lds=$2 kallsyms=$3 cc=$4 archive=$5
shift 5
tmp=$out.tmp
mkdir -p "$tmp"

{
	printf '\t.section .kallsyms, "a"\n\t.p2align 2\n'
	for sym in kallsyms_num_syms kallsyms_relative_base kallsyms_offsets kallsyms_markers kallsyms_token_index \
		kallsyms_names kallsyms_token_table kallsyms_seqs_of_names; do
		printf '\t.globl %s\n%s:\n' $sym $sym
	done
	printf '\t.long 0\n\t.section .note.GNU-stack,"",@progbits\n'
} > "$tmp/kallsyms0.S"

run_ld() { # n objects...
	n=$1
	shift
	"$cc" -m32 -c "$tmp/kallsyms$n.S" -o "$tmp/kallsyms$n.o"
	if ! ld -m elf_i386 -T "$lds" --emit-relocs -z noexecstack -z max-page-size=4096 \
		--build-id=sha1 --gc-sections -o "$tmp/vmvorix.$n" "$tmp/kallsyms$n.o" "$@" \
		--start-group "$archive" --end-group 2>"$tmp/ld.err"; then
		cat "$tmp/ld.err" >&2
		exit 1
	fi
	grep -v 'has a LOAD segment with RWX' "$tmp/ld.err" >&2 || true
}

run_ld 0 "$@"
"$kallsyms" "$tmp/vmvorix.0" "$tmp/kallsyms1.S"
run_ld 1 "$@"
"$kallsyms" "$tmp/vmvorix.1" "$tmp/kallsyms2.S"
if ! cmp -s "$tmp/kallsyms1.S" "$tmp/kallsyms2.S"; then
	echo "link-vmvorix: the symbol table moved code between links" >&2
	exit 1
fi
mv "$tmp/vmvorix.1" "$out"
