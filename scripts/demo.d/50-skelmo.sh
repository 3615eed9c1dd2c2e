# skelmo, the connectivity reporter: one report of device $DEMO_DUID in once mode (its exit status
# is printed), then the periodic reporter, one request every 5 s counted from start to start. The
# cloud-sink logs each body it received ("duid=17").
skelmo_piece() {
  if [ -z "${CLOUD_URL:-}" ]; then
    demo_log "skelmo needs the cloud-sink (10-cloud-sink.sh): not started"
    return
  fi
  mkdir -p /run/board
  printf '%s\n' "$DEMO_DUID" >/run/board/duid
  printf 'destination = %s/ping\nrequest_timeout_sec = 10\nrequest_interval_sec = 5\nstatus_interval_sec = 5\n' \
    "$CLOUD_URL" >/etc/skelmo.conf
  "$BIN/skelmo" -o -d 7 </dev/null >>"$DEMO_LOG_DIR/skelmo-once.log" 2>&1
  demo_event cloud "skelmo -o: one connectivity report, status $? (0: the cloud answered well)"
  demo_start skelmo "$BIN/skelmo" -d 7
}
skelmo_piece
