# The IEC 60870-5-104 frame self-check: first its table of the six U-format frames, then the live
# link check against testsupport's controlled-station stand-in on loopback port 2404, in the mode
# that slips S and I frames between its confirmations (the check reports and skips them).
# Each run's output goes to its log; the event line is its last line (the verdict).
iec104_run() {
  local name=$1
  shift
  "$@" </dev/null >>"$DEMO_LOG_DIR/$name.log" 2>&1
  local status=$?
  demo_event iec104 "$(tail -n 1 "$DEMO_LOG_DIR/$name.log") (status $status)"
}

iec104_piece() {
  iec104_run iec104 "$BIN/iec104-selfcheck"
  demo_start iec104-stn "$BIN/iec104-station" --mode interleave --ready-file /run/iec104-station.ready
  if ! demo_wait_file /run/iec104-station.ready; then
    demo_log "iec104-station did not start listening: no link check"
    return
  fi
  iec104_run iec104-peer "$BIN/iec104-selfcheck" --peer 127.0.0.1 --t1 5
}
iec104_piece
