/*
 * Puts quavix's settings to a CheckReport and carries on after each finding, so that one run can
 * show several. The options are checked first, then the alias file and the birth message, which
 * only the full check looks at. Findings go in as problems or as milder warnings.
 */
#include "quavix/configuration_check.h"

#include "common/config.h"
#include "quavix/aliases.h"
#include "quavix/options.h"

namespace {

// A host name or an address, as the MQTT library resolves it: no scheme, path or blank.
bool IsHost(const std::string& host) {
  return !host.empty() && host.find_first_of("/ \t") == std::string::npos;
}

}  // namespace

void CheckQuavixOptions(CheckReport& report) {
  const std::string option_file = Config::OptionFilePath();
  // The values read are dropped: what counts is a Get that fails, and a Try for each name keeps
  // one missing option from hiding the next.
  for (const char* required : {"mqtt_host", "mqtt_user", "mqtt_password"})
    report.Try("", [&] { Config::Get<std::string>(required); });
  if (Config::FlagEnabled("mqtt_host") && !IsHost(Config::Get<std::string>("mqtt_host")))
    report.Problem(option_file + ": mqtt_host \"" + Config::Get<std::string>("mqtt_host") +
                   "\" is not a host name or address (the port is mqtt_port, TLS comes with mqtt_cafile)");

  for (const char* tls_file : {"mqtt_cafile", "mqtt_certfile", "mqtt_keyfile"}) {
    const std::string path = Config::Get<std::string>(tls_file);
    if (!path.empty()) report.ReadableFile(option_file + ": " + tls_file, path);
  }
}

void CheckQuavixConfiguration(CheckReport& report) {
  CheckQuavixOptions(report);

  const std::string aliases = Config::Get<std::string>("topics");
  if (!AliasFileExists(aliases)) {
    report.Warning(aliases + ": alias file not found: nothing is forwarded");
  } else {
    JsonFields fields(aliases, false);
    // The fields' own warnings and failures are handed over after the Try, so those gathered
    // before a failed read are still reported.
    report.Try("", [&] { ReadAliases(aliases, fields); });
    for (const std::string& warning : fields.warnings()) report.Warning(warning);
    for (const std::string& failure : fields.failures()) report.Problem(failure);
  }

  const std::string birth_message = Config::Get<std::string>("mqtt_birth_message");
  if (!birth_message.empty() &&
      !BirthMessageSent(birth_message, Config::Get<bool>("mqtt_use_last_will"),
                        Config::Get<std::string>("mqtt_last_will_topic")))
    report.Warning(Config::OptionFilePath() + ": " + kBirthWithoutWill);
}
