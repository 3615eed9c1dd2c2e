# The IEC 60870-5-104 frame self-check: first its table of the six U-format frames, then the live
# link check against testsupport's controlled-station stand-in on loopback port 2404, in the mode
# that slips S and I frames between its confirmations (the check reports and skips them).
iec104_piece() {
  "$BIN/iec104-selfcheck" 2>&1 </dev/null | demo_prefix iec104
  demo_log "iec104-selfcheck ended with status ${PIPESTATUS[0]}"
  demo_start iec104-stn "$BIN/iec104-station" --mode interleave --ready-file /run/iec104-station.ready
  if ! demo_wait_file /run/iec104-station.ready; then
    demo_log "iec104-station did not start listening: no link check"
    return
  fi
  "$BIN/iec104-selfcheck" --peer 127.0.0.1 --t1 5 2>&1 </dev/null | demo_prefix iec104-peer
  demo_log "iec104-selfcheck --peer ended with status ${PIPESTATUS[0]}"
}
iec104_piece
