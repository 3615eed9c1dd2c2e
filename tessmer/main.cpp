#include "common/config.h"
#include "common/config_check.h"
#include "common/daemon.h"
#include "tessmer/alarm_container.h"
#include "tessmer/alarm_upload_thread.h"
#include "tessmer/configuration_check.h"
#include "tessmer/options.h"
#include "tessmer/settings.h"
#include "tessmer/tag_container.h"
#include "tessmer/upload_thread.h"

#include <kestro/log.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>
#include <boost/chrono.hpp>

#include <csignal>
#include <memory>
#include <string>

boost::asio::io_service io;

void SignalHandle(int) { skeleton::Terminate(io, "TESSMER"); }

namespace {

// Stops both uploaders however main is left once they run (Stop is idempotent), so no worker
// thread outlives the objects it uses.
struct StopUploaders {
  std::unique_ptr<UploadThread>& tags;
  std::unique_ptr<AlarmUploadThread>& alarms;
  ~StopUploaders() {
    if (tags) tags->Stop();
    if (alarms) alarms->Stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  kestro::redis::Client redis(io, "tessmer-sub");
  ArchiveTimer tag_timer(io);
  ArchiveTimer alarm_timer(io);
  Settings settings;
  std::unique_ptr<TagContainer> tags;
  std::unique_ptr<AlarmContainer> alarms;
  std::unique_ptr<UploadThread> tag_uploader;
  std::unique_ptr<AlarmUploadThread> alarm_uploader;

  // SIGHUP too: closing the terminal of a foreground run must not lose the buffered values.
  skeleton::StopSignals signals(io, {SIGINT, SIGTERM, SIGHUP}, SignalHandle);
  Config::Handle(TessmerOptions(), argc, argv);
  if (Config::CheckRequested()) return skeleton::RunCheck(CheckTessmerConfiguration);
  skeleton::SetUpLogging({"TESSMER", true, {{"http", "HTTP"}, {"redis", "REDIS"}}, {"TESSMER", "ALARM"}});

  return skeleton::GuardMain("TESSMER", [&] {
    KLOG(5, "TESSMER") << "Starting";
    redis.SetUnixSocket(true);
    redis.SetHost("/var/run/redis/redis.sock");
    if (!redis.Start()) {
      KLOG(3, "TESSMER") << "Could not start redis subscriber";
      return 1;
    }

    settings.Init(Config::Get<std::string>("config"));
    const int tag_buffer_size = Config::Get<int>("tag_buffer_size");
    TagContainer::CheckSettings(tag_buffer_size, settings.log_upload_limit);

    const unsigned long long duid = static_cast<unsigned long long>(static_cast<long long>(settings.duid));
    tags.reset(new TagContainer(settings.tag_folder, tag_buffer_size, settings.log_upload_limit, duid));
    alarms.reset(new AlarmContainer(settings.alarm_folder, settings.alarm_upload_limit, duid));

    const int upload_rate_sec = Config::Get<int>("upload_rate_sec");
    tag_uploader.reset(new UploadThread(settings.tag_folder, upload_rate_sec, settings.log_url,
                                        settings.log_url_timeout_sec * 1000, {}));
    alarm_uploader.reset(new AlarmUploadThread(settings.alarm_folder, upload_rate_sec,
                                               Config::Get<std::string>("api_alarm_url"),
                                               settings.alarm_url_timeout_sec * 1000,
                                               Config::Get<std::string>("api_key")));

    const boost::chrono::nanoseconds tag_period = boost::chrono::seconds(static_cast<long long>(settings.log_upload_rate_sec));
    const boost::chrono::nanoseconds alarm_period = boost::chrono::seconds(static_cast<long long>(settings.alarm_upload_rate_sec));
    ArmArchiveTimer(&tag_timer, tags.get(), tag_period, tag_period);
    ArmArchiveTimer(&alarm_timer, alarms.get(), alarm_period, alarm_period);

    KLOG(6, "TESSMER") << "Subscribing to " << settings.tags.size() << " tags";
    for (const Settings::Tag& tag : settings.tags) {
      tags->InitTag(tag.id);
      TagContainer* container = tags.get();
      const int id = tag.id;
      redis.Subscribe(tag.topic, [=, &tag_timer](const std::string&, const std::string& message) {
        TagSubscribeCallback(message, id, container, &tag_timer, tag_period);
      });
    }
    AlarmContainer* alarm_container = alarms.get();
    redis.PSubscribe("alarm/" + std::to_string(settings.duid) + "/*",
                     [alarm_container](const std::string& channel, const std::string& message) {
                       AlarmSubscribeCallback(channel, message, alarm_container);
                     });

    StopUploaders stop_uploaders{tag_uploader, alarm_uploader};
    tag_uploader->Start();
    alarm_uploader->Start();
    skeleton::WriteReadyFile();
    skeleton::Running();
    io.run();

    redis.Stop();
    tags->Archive();
    alarms->Archive();
    tag_uploader->Stop();
    alarm_uploader->Stop();
    KLOG(5, "TESSMER") << "Exit";
    return 0;
  });
}
