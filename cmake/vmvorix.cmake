# vmvorix: the kernel ELF, linked at 0xC1000000 (load 0x1000000) with its
# relocations kept for the boot image's relocation list, and with the
# symbol table generated from its own first link.
set(VMVORIX ${CMAKE_BINARY_DIR}/vmvorix)
set(VMVORIX_LDS ${CMAKE_BINARY_DIR}/vmvorix.lds)

add_custom_command(OUTPUT ${VMVORIX_LDS}
  COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c -D__ASSEMBLY__ -I${VORIX_ROOT}/arch/x86/include
    -I${VORIX_ROOT}/include ${VORIX_ROOT}/arch/x86/kernel/vmvorix.lds.in -o ${VMVORIX_LDS}
  DEPENDS ${VORIX_ROOT}/arch/x86/kernel/vmvorix.lds.in ${VORIX_ROOT}/arch/x86/include/asm/page.h
  COMMENT "Preprocessing vmvorix.lds")

add_custom_command(OUTPUT ${VMVORIX}
  COMMAND ${VORIX_ROOT}/scripts/link-vmvorix.sh ${VMVORIX} ${VMVORIX_LDS} $<TARGET_FILE:kallsyms>
    ${CMAKE_C_COMPILER} $<TARGET_FILE:vmvorix_lib> $<TARGET_OBJECTS:vmvorix_objs>
  DEPENDS vmvorix_objs vmvorix_lib kallsyms ${VMVORIX_LDS} ${VORIX_ROOT}/scripts/link-vmvorix.sh
    $<TARGET_OBJECTS:vmvorix_objs>
  COMMAND_EXPAND_LISTS
  COMMENT "Linking vmvorix")
# The target cannot share the file's name in the build root.
add_custom_target(vmvorix_elf ALL DEPENDS ${VMVORIX})
