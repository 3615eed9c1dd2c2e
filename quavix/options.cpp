/*
 * Declares the command-line switches and option-file settings of the program, with defaults and
 * ranges, as one DaemonOptions object. The object is filled on the first call of the accessor and
 * shared with later callers by const reference. String settings declared without a default have to
 * come from the option file.
 */
#include "quavix/options.h"

#include "common/value_range.h"

#include <limits>

const DaemonOptions& QuavixOptions() {
  using namespace common_options;
  // The lambda runs once, on the first call. C++ makes the initialisation of a local static
  // thread-safe, so concurrent first callers see the same finished object.
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "quavix";
    o.major = 2, o.minor = 3, o.patch = 1;
    o.caption = "Usage: quavix [OPTIONS]";
    o.command_line = {Help(), ConfigPath("/etc/quavix/quavix.conf"), Version(), Debug(), Redis(),
                      OptionSpec::Switch("mqtt,m", "Show MQTT output"), Check()};
    // Start-up ends with status 1 when mqtt_host, mqtt_user or mqtt_password is left out, though
    // an empty user is accepted. A gi_interval_ms of 0 turns the general interrogation off.
    o.option_file = {SyslogLevel(4),
                     SyslogFacility(),
                     OptionSpec::String("mqtt_host"),
                     OptionSpec::String("mqtt_user"),
                     OptionSpec::String("mqtt_password"),
                     OptionSpec::Int("mqtt_qos", 0).Within(0, value_range::kMaxQos),
                     OptionSpec::Int("mqtt_port", 0).Within(0, value_range::kMaxPort),
                     OptionSpec::Bool("mqtt_retain", true),
                     OptionSpec::Bool("mqtt_use_last_will", false),
                     OptionSpec::String("mqtt_last_will_topic", ""),
                     OptionSpec::String("mqtt_last_will_message", ""),
                     OptionSpec::Int("mqtt_last_will_qos", 0).Within(0, value_range::kMaxQos),
                     OptionSpec::Bool("mqtt_last_will_retain", false),
                     OptionSpec::Bool("enable_threshold", true),
                     OptionSpec::Int("gi_interval_ms", 60000),
                     OptionSpec::String("topics", "/etc/quavix/topics.json"),
                     OptionSpec::Int("wildcard_topic_limit", 10000)
                         .Within(0, std::numeric_limits<int>::max()),
                     // TLS to the broker: a CA file turns it on; the client certificate is optional.
                     OptionSpec::String("mqtt_cafile", ""),
                     OptionSpec::String("mqtt_certfile", ""),
                     OptionSpec::String("mqtt_keyfile", ""),
                     StatusInterval()};
    o.ignore_undeclared_in_file = true;
    o.help_before_option_file = true;
    return o;
  }();
  return options;
}
