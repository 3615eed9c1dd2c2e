/*
 * Loads the alarm definitions inside the report's Try, then copies the warnings and failures that
 * the JsonFields gathered into the report.
 */
#include "vorndel/configuration_check.h"

#include "common/config.h"
#include "vorndel/alarm.h"

void CheckVorndelConfiguration(CheckReport& report) {
  const std::string path = Config::Get<std::string>("config");
  JsonFields fields(path, false);
  report.Try("", [&] { Alarm::LoadAll(path, fields); });
  for (const std::string& warning : fields.warnings()) report.Warning(warning);
  for (const std::string& failure : fields.failures()) report.Problem(failure);
}
