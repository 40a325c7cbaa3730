# Called by quillomark_embed_text: writes a header holding the file's text as a raw string.
file(READ ${IN} content)
string(FIND "${content}" ")qm_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter )qm_embed\"")
endif()
file(WRITE ${OUT} "#pragma once\n#include <string_view>\ninline constexpr std::string_view ${SYMBOL} = R\"qm_embed(${content})qm_embed\";\n")
