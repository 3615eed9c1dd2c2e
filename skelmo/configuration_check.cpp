#include "skelmo/configuration_check.h"

#include "common/config.h"
#include "skelmo/file_contents.h"

#include <kestro/url_check.h>

void CheckSkelmoConfiguration(CheckReport& report) {
  report.Try("", [&] {
    const std::string line =
        kestro::UrlProblemLine(Config::OptionFilePath(), "destination", Config::Get<std::string>("destination"));
    if (!line.empty()) report.Problem(line);
  });
  report.Try("", [] { GetFileContents<int>(Config::Get<std::string>("duid_filepath")); });
}
