/*
 * Describes to the shared option code what quavix accepts: its name and version, the command-line
 * switches, and the option-file keys with their defaults, ranges and help texts. Nothing is parsed
 * here; the table is built once, on the first request, and each later caller reads the same
 * object. Each range covers one option by itself. Conditions that span several, such as a birth
 * message needing both the last will switch and its topic, are left to code that has the values,
 * like BirthMessageSent().
 */
#include "quavix/options.h"

#include "common/value_range.h"

#include <limits>

// The reference stays valid until static objects are destroyed at exit, so callers may keep it but
// should not use it from destructors that run later than that.
const DaemonOptions& QuavixOptions() {
  using namespace common_options;
  // A lambda called on the spot fills the table by plain assignments and still leaves it const.
  // Being local to the function, it is initialised at the first call, even if that comes from
  // another file's static initialiser, and concurrent first calls wait for one initialisation.
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "quavix";
    o.major = 2, o.minor = 3, o.patch = 1;
    o.caption = "Usage: quavix [OPTIONS]";
    // The tests rely on this default path: they write their settings there and start the binary
    // without naming a file.
    o.command_line = {Help(), ConfigPath("/etc/quavix/quavix.conf"), Version(), Debug(), Redis(),
                      OptionSpec::Switch("mqtt,m", "Show MQTT output"), Check()};
    // A string without a second argument has no default: leaving out mqtt_host, mqtt_user or
    // mqtt_password ends the start with status 1, while an empty "mqtt_password=" is accepted.
    // Adding a default would remove that check. gi_interval_ms has no range because zero and
    // negatives mean "none"; wildcard_topic_limit excludes only negatives. The keep-alive stops at
    // 65535 because MQTT carries it in 16 bits. With mqtt_reconnect_max_sec 30 the waits step
    // through 1, 2, 4, 8, 16 and 30 s; the first two, drawn 20 % short, take 0.8 + 1.6 = 2.4 s,
    // which a test counts on.
    o.option_file = {SyslogLevel(4),
                     SyslogFacility(),
                     OptionSpec::String("mqtt_host").WithHelp(
                         "Required: host name or address of the MQTT broker."),
                     OptionSpec::String("mqtt_user").WithHelp(
                         "Required: user name at the broker, also the MQTT client identifier. Empty: "
                         "connect anonymously with an identifier the MQTT library makes up."),
                     OptionSpec::String("mqtt_password").WithHelp(
                         "Required: password at the broker, sent only with a user name. Never logged."),
                     OptionSpec::Int("mqtt_qos", 0).Within(0, value_range::kMaxQos)
                         .WithHelp("Quality of service of every value published (0, 1 or 2)."),
                     OptionSpec::Int("mqtt_port", 0).Within(0, value_range::kMaxPort)
                         .WithHelp("TCP port of the broker; 0: 1883, or 8883 with TLS."),
                     OptionSpec::Bool("mqtt_retain", true).WithHelp("Retain flag of every value published."),
                     OptionSpec::Bool("mqtt_use_last_will", false)
                         .WithHelp("Register a last will at the broker (only with a topic)."),
                     OptionSpec::String("mqtt_last_will_topic", "").WithHelp("Topic of the last will."),
                     OptionSpec::String("mqtt_last_will_message", "").WithHelp("Message of the last will."),
                     OptionSpec::Int("mqtt_last_will_qos", 0).Within(0, value_range::kMaxQos)
                         .WithHelp("Quality of service of the last will (0, 1 or 2)."),
                     OptionSpec::Bool("mqtt_last_will_retain", false).WithHelp("Retain flag of the last will."),
                     OptionSpec::Bool("enable_threshold", true)
                         .WithHelp("Change filter: a value equal to the last one of its topic is not "
                                   "sent again."),
                     OptionSpec::Int("gi_interval_ms", 60000)
                         .WithHelp("Milliseconds from the end of one general interrogation (every "
                                   "topic's last value sent again) to the next; 0 or less: none."),
                     OptionSpec::String("topics", "/etc/quavix/topics.json")
                         .WithHelp("The alias file: Redis channel patterns and their MQTT topics."),
                     OptionSpec::Int("wildcard_topic_limit", 10000)
                         .Within(0, std::numeric_limits<int>::max())
                         .WithHelp("Topics learned through wildcard patterns (a channel published under "
                                   "its own name): once this many are known, messages of further new "
                                   "channels are not forwarded (a warning, once)."),
                     // TLS to the broker: a CA file turns it on; the client certificate is optional.
                     OptionSpec::String("mqtt_cafile", "")
                         .WithHelp("TLS: a CA file turns it on; the broker's certificate and host name "
                                   "are verified."),
                     OptionSpec::String("mqtt_certfile", "")
                         .WithHelp("TLS: the client certificate, optional."),
                     OptionSpec::String("mqtt_keyfile", "")
                         .WithHelp("TLS: the client certificate's key, optional; the file must be "
                                   "readable by the group quavix only."),
                     OptionSpec::Int("mqtt_keepalive_sec", 120).Within(5, 65535)
                         .WithHelp("Keep-alive interval in seconds asked of the broker (5 to 65535): "
                                   "an idle connection is pinged after it, and given up when the "
                                   "broker does not answer. A broker with a lower limit refuses a "
                                   "longer one."),
                     OptionSpec::Int("mqtt_reconnect_max_sec", 30).Within(1, 3600)
                         .WithHelp("Longest wait in seconds between two connection attempts (1 to "
                                   "3600): the wait doubles from 1 s up to it, each drawn within "
                                   "20 % of its step so that gateways do not reconnect in step."),
                     OptionSpec::String("mqtt_birth_message", "")
                         .WithHelp("Sent retained on mqtt_last_will_topic, with the last will's "
                                   "quality of service, each time the broker accepts the connection, "
                                   "so a late subscriber does not read the last will; only with a "
                                   "last will registered. Empty: none."),
                     StatusInterval()};
    o.ignore_undeclared_in_file = true;
    o.help_before_option_file = true;
    return o;
  }();
  return options;
}
