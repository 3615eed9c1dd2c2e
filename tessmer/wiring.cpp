/*
 * Connects two paths, one for tags and one for alarms: a Redis message goes to a container, a
 * timer has the container archived, and an uploader takes the files from the same folder. The
 * folder is what joins a container to its uploader, so both are given the same settings entry. The
 * Redis callbacks work with plain pointers into this object, which therefore has to outlive them.
 * Shutdown follows the data from its source to its end.
 */
#include "tessmer/wiring.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <memory>
#include <string_view>
#include <vector>

TessmerWiring::TessmerWiring(boost::asio::io_service& io)
    : tag_timer_(io), alarm_timer_(io), archive_thread_(io) {}

TessmerWiring::~TessmerWiring() {
  // Both are asked before either is waited for, so their last transfers run out side by side. The
  // null checks serve an object whose later phases were not reached. Unlike Stop, this does not
  // call Archive.
  if (tag_uploader_) tag_uploader_->RequestStop();
  if (alarm_uploader_) alarm_uploader_->RequestStop();
  archive_thread_.Stop();
  if (tag_uploader_) tag_uploader_->Stop();
  if (alarm_uploader_) alarm_uploader_->Stop();
}

void TessmerWiring::ReadSettings(const std::string& path) { settings_.Init(path); }

void TessmerWiring::CreateContainers(int tag_buffer_size, ArchiveLimits limits) {
  TagContainer::CheckSettings(tag_buffer_size, settings_.log_upload_limit);
  // The settings hold an int; archive names carry it sign-extended to 64 bits.
  const unsigned long long duid = static_cast<unsigned long long>(static_cast<long long>(settings_.duid));
  tags_.reset(new TagContainer(settings_.tag_folder, tag_buffer_size, settings_.log_upload_limit, duid));
  alarms_.reset(new AlarmContainer(settings_.alarm_folder, settings_.alarm_upload_limit, duid));
  alarms_->SetQueueLimit(static_cast<size_t>(limits.alarm_queue_limit));
  // Megabytes to bytes: 4 << 20 is 4194304. The cast comes before the shift because 2048 << 20 is
  // 2^31, too large for a 32-bit int.
  const unsigned long long run_dir_limit = static_cast<unsigned long long>(limits.run_dir_limit_mb) << 20;
  for (Container* container : {static_cast<Container*>(tags_.get()), static_cast<Container*>(alarms_.get())}) {
    container->SetRunDirLimit(run_dir_limit);
    container->UseArchiveThread(&archive_thread_);
  }
  using Type = tessmer::ArchiveFileName::Type;
  tags_->LimitFolder(std::make_unique<tessmer::FolderBound>(
      tags_->folder, Type::kTagArchive, static_cast<unsigned long long>(limits.tag_folder_limit_mb) << 20));
  alarms_->LimitFolder(std::make_unique<tessmer::FolderBound>(
      alarms_->folder, Type::kAlarmArchive, static_cast<unsigned long long>(limits.alarm_folder_limit_mb) << 20));
}

void TessmerWiring::CreateUploaders(int upload_rate_sec, const std::string& alarm_url,
                                    const std::string& api_key) {
  tag_uploader_.reset(new UploadThread(settings_.tag_folder, upload_rate_sec, settings_.log_url,
                                       Settings::TimeoutMs(settings_.log_url_timeout_sec), {}));
  alarm_uploader_.reset(new AlarmUploadThread(settings_.alarm_folder, upload_rate_sec, alarm_url,
                                              Settings::TimeoutMs(settings_.alarm_url_timeout_sec), api_key));
}

// Seconds convert to nanoseconds without loss, so the return needs no duration_cast: 60 becomes
// 60000000000.
boost::chrono::nanoseconds TessmerWiring::TagPeriod() const {
  return boost::chrono::seconds(static_cast<long long>(settings_.log_upload_rate_sec));
}

boost::chrono::nanoseconds TessmerWiring::AlarmPeriod() const {
  return boost::chrono::seconds(static_cast<long long>(settings_.alarm_upload_rate_sec));
}

void TessmerWiring::ArmArchiveTimers() {
  ArmArchiveTimer(&tag_timer_, tags_.get(), TagPeriod(), TagPeriod());
  ArmArchiveTimer(&alarm_timer_, alarms_.get(), AlarmPeriod(), AlarmPeriod());
  archive_thread_.Start();
}

void TessmerWiring::Subscribe(kestro::redis::Client& redis) {
  KLOG(6, kTessmerPrefix) << "Subscribing to " << settings_.tags.size() << " tags";
  // Filled before the first subscription, since the callbacks read it through a pointer.
  tag_delivery_ = {tags_.get(), &tag_timer_, TagPeriod(), std::string()};
  tags_->ReserveTags(settings_.tags.size());
  for (const Settings::Tag& tag : settings_.tags) {
    tags_->InitTag(tag.id);
    redis.Subscribe(tag.topic, [delivery = &tag_delivery_, id = tag.id](std::string_view, std::string_view message) {
      // One text is enough because the callbacks run one after another on the loop thread; assign
      // replaces the previous message.
      delivery->message.assign(message.data(), message.size());
      TagSubscribeCallback(delivery->message, id, delivery->tags, delivery->timer, delivery->period);
    });
  }
  // The subscriptions hold the topics and the container the ids from now on.
  std::vector<Settings::Tag>().swap(settings_.tags);
  AlarmContainer* alarms = alarms_.get();
  redis.PSubscribe("alarm/" + std::to_string(settings_.duid) + "/*",
                   kestro::redis::CopiedToStrings([alarms](const std::string& channel, const std::string& message) {
                     AlarmSubscribeCallback(channel, message, alarms);
                   }));
}

void TessmerWiring::StartUploaders() {
  tag_uploader_->Start();
  alarm_uploader_->Start();
}

void TessmerWiring::Stop(kestro::redis::Client& redis) {
  // Both transfers in progress end while the last archives are written.
  tag_uploader_->RequestStop();
  alarm_uploader_->RequestStop();
  // The client goes first so that no new message reaches the containers; the archive thread
  // follows, so that the Archive calls below do not run beside it.
  redis.Stop();
  archive_thread_.Stop();
  tags_->Archive();
  alarms_->Archive();
  tag_uploader_->Stop();
  alarm_uploader_->Stop();
}
