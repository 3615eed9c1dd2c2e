/*
 * Gathers the programs' option tables as pointers in one static list, which the lookup by name
 * searches from the front. A program missing from the list gets no manual page: main.cpp reports
 * the nullptr and exits with 1.
 */
#include "man/program_tables.h"

#include "gateway-status/options.h"
#include "iec104-selfcheck/options.h"
#include "quavix/options.h"
#include "skelmo/options.h"
#include "tessmer/options.h"
#include "vorndel/options.h"

const std::vector<const DaemonOptions*>& ProgramTables() {
  static const std::vector<const DaemonOptions*> tables = {
      &TessmerOptions(),       &QuavixOptions(),    &VorndelOptions(),
      &SkelmoOptions(),        &GatewayStatusOptions(), &SelfcheckOptions()};
  return tables;
}

const DaemonOptions* ProgramTable(const std::string& program) {
  for (const DaemonOptions* table : ProgramTables())
    if (table->program == program) return table;
  return nullptr;
}
