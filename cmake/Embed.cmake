# qel_embed(<target> <name> <file>): links the bytes of <file> into <target> and declares
#   std::span<const std::uint8_t> qel::resources::<name>();
# in the generated header "qel/resources/<name>.hpp". The assembler's .incbin keeps builds
# fast for multi-megabyte assets (fonts, the background picture, the certificate bundle).
function(qel_embed target name file)
  get_filename_component(file "${file}" ABSOLUTE)
  set(out_dir "${CMAKE_BINARY_DIR}/generated")
  set(header "${out_dir}/qel/resources/${name}.hpp")
  set(source "${out_dir}/resources/${name}.cpp")
  set(symbol "qel_resource_${name}")
  file(WRITE "${header}.in" "#pragma once
#include <cstdint>
#include <span>

namespace qel::resources {
std::span<const std::uint8_t> ${name}();
}
")
  file(WRITE "${source}.in" "#include \"qel/resources/${name}.hpp\"

#if defined(_WIN32) && !defined(_WIN64)
#define QEL_SYM(s) \"_\" s
#else
#define QEL_SYM(s) s
#endif
#if defined(_WIN32)
#define QEL_RODATA \".section .rdata,\\\"dr\\\"\\n\"
#else
#define QEL_RODATA \".section .rodata\\n\"
#endif

__asm__(QEL_RODATA
        \".balign 16\\n\"
        \".globl \" QEL_SYM(\"${symbol}_begin\") \"\\n\"
        QEL_SYM(\"${symbol}_begin\") \":\\n\"
        \".incbin \\\"${file}\\\"\\n\"
        \".globl \" QEL_SYM(\"${symbol}_end\") \"\\n\"
        QEL_SYM(\"${symbol}_end\") \":\\n\"
        \".byte 0\\n\"
        \".text\\n\");

extern \"C\" const std::uint8_t ${symbol}_begin[];
extern \"C\" const std::uint8_t ${symbol}_end[];

std::span<const std::uint8_t> qel::resources::${name}() {
    return {${symbol}_begin, ${symbol}_end};
}
")
  configure_file("${header}.in" "${header}" COPYONLY)
  configure_file("${source}.in" "${source}" COPYONLY)
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
