# Turns the usage line that opens a help2man page's description into a SYNOPSIS section, and
# the "options:" heading into an OPTIONS section: help2man only knows "Usage:" and "Options:".
# cmake -DPAGE=FILE -P sections.cmake
file(READ ${PAGE} page)
string(REGEX REPLACE "\n\\.SH DESCRIPTION\nusage: ([^ \n]+) ?([^\n]*)\n" "\n.SH SYNOPSIS\n.B \\1\n\\2\n.SH DESCRIPTION\n"
  page "${page}")
string(REPLACE "\n.SS \"options:\"\n" "\n.SH OPTIONS\n" page "${page}")
file(WRITE ${PAGE} "${page}")
