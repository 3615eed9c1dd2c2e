#include "quavix/configuration_check.h"

#include "common/config.h"
#include "quavix/aliases.h"
#include "quavix/options.h"

void CheckQuavixConfiguration(CheckReport& report) {
  const std::string option_file = Config::OptionFilePath();
  for (const char* required : {"mqtt_host", "mqtt_user", "mqtt_password"})
    report.Try(option_file, [&] { Config::Get<std::string>(required); });

  const std::string aliases = Config::Get<std::string>("topics");
  if (!AliasFileExists(aliases)) {
    report.Warning(aliases + ": alias file not found: nothing is forwarded");
  } else {
    JsonFields fields(aliases, false);
    report.Try("", [&] { ReadAliases(aliases, fields); });
    for (const std::string& warning : fields.warnings()) report.Warning(warning);
    for (const std::string& failure : fields.failures()) report.Problem(failure);
  }

  if (!Config::Get<std::string>("mqtt_birth_message").empty() &&
      (!Config::Get<bool>("mqtt_use_last_will") ||
       Config::Get<std::string>("mqtt_last_will_topic").empty()))
    report.Warning(option_file + ": " + kBirthWithoutWill);

  for (const char* tls_file : {"mqtt_cafile", "mqtt_certfile", "mqtt_keyfile"}) {
    const std::string path = Config::Get<std::string>(tls_file);
    if (!path.empty()) report.ReadableFile(option_file + ": " + tls_file, path);
  }
}
