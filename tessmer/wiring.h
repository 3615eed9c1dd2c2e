// TessmerWiring: the objects of the tessmer daemon and the phases they live through, taken by
// main in this order (main's event loop and Redis client are alive throughout):
//   constructed       the tag and alarm archive timers, on the loop, not armed; empty settings
//   ReadSettings      + the settings file
//   CreateContainers  + TagContainer, then AlarmContainer: folders prepared, leftovers moved;
//                     both attached to the archive thread (not running yet)
//   CreateUploaders   + UploadThread, then AlarmUploadThread, not running
//   ArmArchiveTimers  the archive timers wait one period each; the archive thread runs
//   Subscribe         + a subscription per tag (its buffer made first) and the alarm pattern;
//                     the settings' list of tags let go
//   StartUploaders    + the two uploader threads run
//   (the loop runs the Redis callbacks and the archive timers)
//   Stop              both uploaders asked to stop (transfers in progress end within a
//                     second), the client stopped, the archive thread drained and stopped,
//                     the last archives written at once, both uploaders joined
// Members are destroyed in the reverse order of their phases. A step that throws leaves the
// earlier phases in place; the destructor stops the archive thread and the uploaders that still
// run, so no worker thread outlives what it uses.
//
// Owned by main; used on the main thread, which also runs the loop: no lock. The archive thread
// works on what the containers hand it (archive_thread.h); the uploader threads share only the
// archive folders with it.
#pragma once

#include "tessmer/alarm_container.h"
#include "tessmer/alarm_upload_thread.h"
#include "tessmer/archive_thread.h"
#include "tessmer/container.h"
#include "tessmer/settings.h"
#include "tessmer/tag_container.h"
#include "tessmer/upload_thread.h"

#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>
#include <boost/chrono.hpp>

#include <memory>
#include <string>

// The options run_dir_limit_mb, alarm_queue_limit, tag_folder_limit_mb and alarm_folder_limit_mb
// (their ranges checked by the option table).
struct ArchiveLimits {
  int run_dir_limit_mb = 4;  // 0: no bound
  int alarm_queue_limit = 10000;
  int tag_folder_limit_mb = 0;  // 0: no bound (folder_bound.h)
  int alarm_folder_limit_mb = 0;
};

class TessmerWiring {
 public:
  explicit TessmerWiring(boost::asio::io_service& io);
  ~TessmerWiring();
  TessmerWiring(const TessmerWiring&) = delete;
  TessmerWiring& operator=(const TessmerWiring&) = delete;

  // Throws what Settings::Init throws.
  void ReadSettings(const std::string& path);
  // Throws std::invalid_argument for settings the tag container refuses (before any folder is
  // made) and std::runtime_error for a folder that cannot be prepared.
  void CreateContainers(int tag_buffer_size, ArchiveLimits limits = ArchiveLimits());
  void CreateUploaders(int upload_rate_sec, const std::string& alarm_url, const std::string& api_key);
  void ArmArchiveTimers();
  // Logs how many tags it subscribes to. The settings' list of tags is let go afterwards (the
  // subscriptions and the tag buffers hold the tags).
  void Subscribe(kestro::redis::Client& redis);
  void StartUploaders();
  void Stop(kestro::redis::Client& redis);

  const Settings& settings() const { return settings_; }
  TagContainer& tags() { return *tags_; }
  AlarmContainer& alarms() { return *alarms_; }
  // Null before CreateContainers and CreateUploaders.
  const TagContainer* tag_container() const { return tags_.get(); }
  const AlarmContainer* alarm_container() const { return alarms_.get(); }
  const UploadThread* tag_uploader() const { return tag_uploader_.get(); }
  const AlarmUploadThread* alarm_uploader() const { return alarm_uploader_.get(); }

 private:
  boost::chrono::nanoseconds TagPeriod() const;
  boost::chrono::nanoseconds AlarmPeriod() const;

  // What the Redis callbacks of all tags share: each callback holds only its tag id and a
  // pointer to this, small enough to live inside the callback object (no allocation per tag),
  // and the message is copied into one text reused for every tag.
  struct TagDelivery {
    TagContainer* tags = nullptr;
    ArchiveTimer* timer = nullptr;
    boost::chrono::nanoseconds period{0};
    std::string message;
  };

  ArchiveTimer tag_timer_;
  ArchiveTimer alarm_timer_;
  TagDelivery tag_delivery_;
  Settings settings_;
  std::unique_ptr<TagContainer> tags_;
  std::unique_ptr<AlarmContainer> alarms_;
  tessmer::ArchiveThread archive_thread_;  // after the containers: stopped before they go
  std::unique_ptr<UploadThread> tag_uploader_;
  std::unique_ptr<AlarmUploadThread> alarm_uploader_;
};
