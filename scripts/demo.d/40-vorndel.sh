# vorndel, the alarm evaluator, over the producer's tags. Three alarms of device $DEMO_DUID:
#   alarm/<duid>/1  tag/1 above 25 (the tag swings between 22 and 28: it toggles every ~10 s);
#   alarm/<duid>/2  a job alarm following the "nt" flag of tag/2 (raised for a second now and then);
#   alarm/<duid>/3  tag/3 (32 to 38) outside 33..37, a condition with two comparisons.
# Each change of state shows as a vorndel line, on the monitor as a message on alarm/<duid>/<id>,
# and, through tessmer, as an alarm document at the cloud-sink.
vorndel_events() {
  local line
  while IFS= read -r line; do
    [[ $line =~ \((Active|Inactive)\) ]] && demo_event alarm "${line#*MAIN: }"
  done
}

vorndel_piece() {
  local duid=$DEMO_DUID
  cat >/etc/vorndel.json <<JSON
{"alarms": [
  {"enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/$duid/1",
   "message": "Boiler temperature high", "description": "tag/1 above 25",
   "condition": "> 25", "level": 2},
  {"enable": true, "job_id": 7, "source_key": "tag/2", "result_key": "alarm/$duid/2",
   "message": "Boiler pressure not topical", "description": "tag/2 flagged nt",
   "condition": "", "level": 3},
  {"enable": true, "tag_id": 3, "source_key": "tag/3", "result_key": "alarm/$duid/3",
   "message": "Pump flow out of band", "description": "tag/3 outside 33..37",
   "condition": "x < 33 || x > 37", "level": 2}
]}
JSON
  echo "status_interval_sec = 5" >/etc/vorndel.conf
  rm -f /run/vorndel.ready
  # -d 7; each change of state (its level-6 line) is an event line.
  demo_start vorndel "$BIN/vorndel" -d 7 -R /run/vorndel.ready
  demo_watch vorndel vorndel_events
  demo_wait_file /run/vorndel.ready || demo_log "vorndel is not ready after 10 s"
}
vorndel_piece
