# quavix: a mosquitto broker on loopback, quavix forwarding the simulated tags under topic
# aliases, and a subscriber that logs every MQTT message as it arrives ("topic payload"); the
# messages of one sample topic are event lines. Payload: value, time stamp, quality digit (0 when
# the record carries nt, iv or ov).

quavix_mqtt_port=1883
quavix_dir=$SANDBOX_DIR/quavix
mkdir -p "$quavix_dir" /etc/quavix

{
  echo "listener $quavix_mqtt_port 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  echo "log_dest file $DEMO_LOG_DIR/mosquitto.log"
  echo "log_type error"
  echo "log_type warning"
  # The sandbox maps only root: stay root instead of switching to the broker's own user.
  [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$quavix_dir/mosquitto.conf"

quavix_topic() {
  case $1 in
    tag/1) echo "plant/boiler/temperature" ;;
    tag/2) echo "plant/boiler/pressure" ;;
    tag/3) echo "plant/pump/flow" ;;
    tag/4) echo "plant/pump/speed" ;;
    *) echo "plant/gateway-$DEMO_DUID/$1" ;;
  esac
}

{
  printf '{"aliases": {'
  quavix_sep=""
  for quavix_channel in $TAG_CHANNELS; do
    printf '%s"%s": "%s"' "$quavix_sep" "$quavix_channel" "$(quavix_topic "$quavix_channel")"
    quavix_sep=", "
  done
  printf '}}\n'
} >/etc/quavix/topics.json

cat >/etc/quavix/quavix.conf <<CONF
mqtt_host = 127.0.0.1
mqtt_port = $quavix_mqtt_port
mqtt_user = gateway-$DEMO_DUID
mqtt_password =
gi_interval_ms = 10000
mqtt_use_last_will = true
mqtt_last_will_topic = plant/gateway-$DEMO_DUID/status
mqtt_last_will_message = offline
mqtt_last_will_retain = true
status_interval_sec = 5
CONF

quavix_broker_up() {
  local i
  for ((i = 0; i < 200; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$quavix_mqtt_port") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

demo_start mosquitto mosquitto -c "$quavix_dir/mosquitto.conf"
if ! quavix_broker_up; then
  demo_log "mosquitto did not start on 127.0.0.1:$quavix_mqtt_port; quavix not started"
  return
fi
quavix_sample_topic=$(quavix_topic "${TAG_CHANNELS%% *}")
quavix_events() {
  local topic payload
  while read -r topic payload; do
    [ "$topic" = "$quavix_sample_topic" ] && demo_event mqtt "$topic $payload"
  done
}
demo_start mqtt-sub stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$quavix_mqtt_port" -t 'plant/#' -v
demo_watch mqtt-sub quavix_events
demo_log "quavix aliases: $(tr -d '\n' </etc/quavix/topics.json); mqtt lines show $quavix_sample_topic"
# -d 7: the [send]/[skip] line of every value and the [ gi ] lines of the general interrogation.
demo_start quavix "$BIN/quavix" -d 7
