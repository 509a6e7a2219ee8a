# cmake -DIN=file.br -DOUT=file.cpp -DFUNC=name -P embed.cmake
# Writes the asset table's source: the brotli stream as bytes and the one entry "/index.html".
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
if(n EQUAL 0)
  message(FATAL_ERROR "empty page stream ${IN}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from the built page; do not edit.\n"
"#include \"config/assets.hpp\"\n\n"
"namespace corvane::config {\n\n"
"namespace {\nalignas(16) const std::uint8_t kIndexHtml[] = {\n${bytes}\n};\n}  // namespace\n\n"
"EmbeddedAssetTable ${FUNC}() {\n"
"  EmbeddedAssetTable table;\n"
"  table.assets.emplace(\"/index.html\", std::span<const std::uint8_t>(kIndexHtml, sizeof kIndexHtml));\n"
"  return table;\n}\n\n}  // namespace corvane::config\n")
file(RENAME "${OUT}.tmp" "${OUT}")
