# Writes a C++ source holding every built-in machine file as a string.
# Called as: cmake -DOUTPUT=<file> -DINPUTS=<a.json;b.json> -P EmbedMachines.cmake
set(body "// Generated from sim/machine/machines/*.json; do not edit.\n#include <cstddef>\n\nnamespace kestrune::sim {\n\nstruct BuiltinMachineText {\n    const char* name;\n    const char* json;\n};\n\nextern const BuiltinMachineText kBuiltinMachineTexts[] = {\n")
set(count 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME_WE)
  file(READ "${input}" text)
  string(APPEND body "    {\"${name}\", R\"KESTRUNE_MACHINE(${text})KESTRUNE_MACHINE\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "};\n\nextern const std::size_t kBuiltinMachineTextCount = ${count};\n\n} // namespace kestrune::sim\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
