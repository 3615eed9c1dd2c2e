#include "tessmer/configuration_check.h"

#include "common/config.h"
#include "tessmer/container.h"
#include "tessmer/settings.h"
#include "tessmer/tag_container.h"

#include <kestro/url_check.h>

namespace {

void CheckUrl(CheckReport& report, const std::string& file, const std::string& key, const std::string& url) {
  const std::string line = kestro::UrlProblemLine(file, key, url);
  if (!line.empty()) report.Problem(line);
}

}  // namespace

void CheckTessmerConfiguration(CheckReport& report) {
  const std::string option_file = Config::OptionFilePath();
  report.Try(option_file, [] { Config::Get<std::string>("api_key"); });
  report.Try(option_file, [&] {
    CheckUrl(report, option_file, "api_alarm_url", Config::Get<std::string>("api_alarm_url"));
  });

  const std::string path = Config::Get<std::string>("config");
  JsonFields fields(path, false);
  Settings settings;
  bool parsed = false;
  report.Try("", [&] {
    settings.Read(path, fields);
    parsed = true;
  });
  for (const std::string& warning : fields.warnings()) report.Warning(warning);
  for (const std::string& failure : fields.failures()) report.Problem(failure);
  if (!parsed) return;

  if (!fields.failed()) {
    if (Config::FlagEnabled("tag_buffer_size"))
      report.Try("", [&] { settings.CheckTagBufferSize(Config::Get<int>("tag_buffer_size"), option_file); });
    report.Try(path, [&] { TagContainer::CheckValueLimit(settings.log_upload_limit); });
  }
  CheckUrl(report, path, "log_url", settings.log_url);
  report.WritableFolder("tag_folder", settings.tag_folder);
  report.WritableFolder("alarm_folder", settings.alarm_folder);
  report.WritableFolder("run folder", Container::run_dir);
}
