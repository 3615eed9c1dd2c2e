// man-page PROGRAM PAGE_TEXT OUTPUT: writes the manual page of PAGE_TEXT (roff with placeholders,
// see man_page.h) filled from PROGRAM's option table to OUTPUT. Run by the build.
#include "man/man_page.h"
#include "man/program_tables.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "Usage: man-page PROGRAM PAGE_TEXT OUTPUT\n";
    return 2;
  }
  const DaemonOptions* table = ProgramTable(argv[1]);
  if (table == nullptr) {
    std::cerr << "man-page: no option table of " << argv[1] << "\n";
    return 1;
  }
  std::ifstream page_text(argv[2]);
  if (!page_text) {
    std::cerr << "man-page: cannot read " << argv[2] << "\n";
    return 1;
  }
  try {
    const std::string page = man_page::Expand(page_text, *table);
    std::ofstream out(argv[3], std::ios::trunc);
    out << page;
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "man-page: " << argv[2] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
