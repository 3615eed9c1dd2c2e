# tessmer, the history uploader, over the producer's tags: it archives the values every 10 s and
# the alarm events of device $DEMO_DUID every 5 s, and its uploaders post them to the cloud-sink
# every 3 s; the cloud-sink logs the CSV lines and the alarm documents it received.
tessmer_piece() {
  if [ -z "${CLOUD_URL:-}" ]; then
    demo_log "tessmer needs the cloud-sink (10-cloud-sink.sh): not started"
    return
  fi
  local tags="" channel
  for channel in $TAG_CHANNELS; do
    tags+="${tags:+, }{\"id\": ${channel##*/}, \"topic\": \"$channel\"}"
  done
  printf 'upload_rate_sec = 3\ntag_buffer_size = 100\napi_key = demo-api-key\napi_alarm_url = %s/alarms\nstatus_interval_sec = 5\n' \
    "$CLOUD_URL" >/etc/tessmer.conf
  cat >/etc/tessmer.json <<JSON
{"duid": $DEMO_DUID, "tags": [$tags],
 "log_upload_limit": 1000, "log_url_timeout_sec": 10, "log_upload_rate_sec": 10,
 "log_url": "$CLOUD_URL/tags",
 "alarm_upload_limit": 100, "alarm_url_timeout_sec": 10, "alarm_upload_rate_sec": 5,
 "alarm_url": "$CLOUD_URL/alarms"}
JSON
  rm -f /run/tessmer.ready
  demo_start tessmer "$BIN/tessmer" -d 7 -R /run/tessmer.ready
  demo_wait_file /run/tessmer.ready || demo_log "tessmer is not ready after 10 s"

  # Without the alarm evaluator's piece, a stand-in raises and clears one alarm of this device
  # now and then, so that alarm events reach tessmer the way the evaluator publishes them.
  if ! ls "$SRC"/scripts/demo.d/*vorndel*.sh >/dev/null 2>&1; then
    tessmer_alarm_events() {
      local active=1
      while sleep 8; do
        redis-cli -s "$REDIS_SOCKET" publish "alarm/$DEMO_DUID/1" \
          "$active,$(date +%s%3N),active=$active,description=Demo tank level high" >/dev/null
        demo_event alarm "stand-in: alarm/$DEMO_DUID/1 active=$active"
        active=$((1 - active))
      done
    }
    demo_start alarm-events tessmer_alarm_events
  fi
}
tessmer_piece
