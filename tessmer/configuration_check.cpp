/*
 * Gathers configuration problems in a CheckReport, so one run can show several of them. Required
 * options are looked up inside Try, which keeps one bad option from hiding the checks after it.
 * The full check takes the options first, then reads the settings file, and goes on to the
 * settings themselves if that read ran to its end.
 */
#include "tessmer/configuration_check.h"

#include "common/config.h"
#include "tessmer/container.h"
#include "tessmer/tag_container.h"

#include <kestro/url_check.h>

namespace {

void CheckUrl(CheckReport& report, const std::string& file, const std::string& key, const std::string& url) {
  const std::string line = kestro::UrlProblemLine(file, key, url);
  if (!line.empty()) report.Problem(line);
}

}  // namespace

void CheckTessmerOptions(CheckReport& report) {
  // The value is dropped: the lookup itself is the test.
  report.Try("", [] { Config::Get<std::string>("api_key"); });
  report.Try("", [&] {
    CheckUrl(report, Config::OptionFilePath(), "api_alarm_url", Config::Get<std::string>("api_alarm_url"));
  });
}

void CheckTessmerSettings(CheckReport& report, const Settings& settings, const std::string& settings_file,
                          bool read_whole) {
  // After a partly failed read a limit may not be the file's own value, so judging it could report
  // a second, misleading problem.
  if (read_whole) {
    if (Config::FlagEnabled("tag_buffer_size"))
      report.Try("", [&] { 
        settings.CheckTagBufferSize(Config::Get<int>("tag_buffer_size"), Config::OptionFilePath());
      });
    report.Try(settings_file, [&] { TagContainer::CheckValueLimit(settings.log_upload_limit); });
  }
  CheckUrl(report, settings_file, "log_url", settings.log_url);
  using AtStart = CheckReport::AtStart;
  report.WritableFolder("tag_folder", settings.tag_folder, AtStart::kGoesOn);
  report.WritableFolder("alarm_folder", settings.alarm_folder, AtStart::kGoesOn);
  report.WritableFolder("run folder", Container::run_dir, AtStart::kGoesOn);
}

void CheckTessmerConfiguration(CheckReport& report) {
  CheckTessmerOptions(report);

  const std::string path = Config::Get<std::string>("config");
  JsonFields fields(path, false);
  Settings settings;
  bool parsed = false;
  report.Try("", [&] {
    settings.Read(path, fields);
    // Reached when Read returns without throwing; bad keys gathered in fields still leave it true,
    // and then read_whole is false.
    parsed = true;
  });
  for (const std::string& warning : fields.warnings()) report.Warning(warning);
  for (const std::string& failure : fields.failures()) report.Problem(failure);
  if (parsed) CheckTessmerSettings(report, settings, path, !fields.failed());
}
