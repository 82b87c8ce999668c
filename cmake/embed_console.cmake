# Writes OUT, a C++ file that holds every file of DIR as bytes, for the
# console's FindConsoleFile. Run as: cmake -DDIR=... -DOUT=... -P embed_console.cmake
file(GLOB names RELATIVE ${DIR} ${DIR}/*)
list(SORT names)
set(arrays "")
set(entries "")
set(i 0)
foreach(name ${names})
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", {\"${type}\", {reinterpret_cast<const char*>(file${i}), ${size}}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.new "// Made by cmake/embed_console.cmake from the console/ directory.
#include <string_view>

#include \"veskd/console/console.h\"

namespace veskd {
namespace {

${arrays}
struct Entry {
  std::string_view name;
  ConsoleFile file;
};
const Entry entries[] = {
${entries}};

}  // namespace

const ConsoleFile* FindConsoleFile(std::string_view name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e.file;
  }
  return nullptr;
}

}  // namespace veskd
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
