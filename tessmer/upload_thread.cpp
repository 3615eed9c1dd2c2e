#include "tessmer/upload_thread.h"

#include "tessmer/archive_post.h"
#include "tessmer/tag_container.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <curlpp/Form.hpp>
#include <curlpp/Options.hpp>

#include <fstream>

UploadThread::UploadThread(const std::string& folder, int interval_sec, const std::string& url,
                           int timeout_ms, const std::list<std::string>& header_lines)
    : header_lines_(header_lines),
      url_(url),
      timeout_ms_(timeout_ms),
      worker_(folder, interval_sec, TagContainer::archive_prefix + "([0-9]+)-([0-9]+).csv.gz", 2,
              false, [this](const std::string& path, long long duid) { return UploadFile(path, duid); }) {}

void UploadThread::Start() {
  worker_.Start([this] { (*this)(); });
}

void UploadThread::Stop() { worker_.Stop(); }

void UploadThread::operator()() { worker_.Run(); }

bool UploadThread::UploadFile(const std::string& path, long long duid) {
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      KLOG(3, kTessmerPrefix) << "Could not load file: " << path;
      return false;
    }
    KLOG(6, kTessmerPrefix) << "Uploading file: " << path;
  }
  const std::string id = std::to_string(duid);
  return tessmer::PostArchive(
      header_lines_, url_, timeout_ms_,
      [&](curlpp::Easy& request) {
        curlpp::Forms form;
        form.push_back(new curlpp::FormParts::Content("duid", id));
        form.push_back(new curlpp::FormParts::File("file", path));
        request.setOpt(curlpp::options::HttpPost(form));
      },
      [](const std::string& body) { return body == "1"; });
}
