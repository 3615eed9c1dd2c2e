#include "skelmo/configuration_check.h"

#include "common/config.h"
#include "skelmo/file_contents.h"

#include <kestro/url_check.h>

void CheckSkelmoConfiguration(CheckReport& report) {
  const std::string option_file = Config::OptionFilePath();
  report.Try(option_file, [&] {
    const std::string line =
        kestro::UrlProblemLine(option_file, "destination", Config::Get<std::string>("destination"));
    if (!line.empty()) report.Problem(line);
  });
  report.Try("", [] { GetFileContents<int>(Config::Get<std::string>("duid_filepath")); });
}
