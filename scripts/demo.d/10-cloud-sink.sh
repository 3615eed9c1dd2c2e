# The demo's cloud: testsupport's cloud-sink on a loopback port of the sandbox. It takes tag
# archive uploads (/tags), alarm archive uploads (/alarms) and connectivity pings (/ping) and
# logs what it received; each upload is an event line. Exports CLOUD_URL for the pieces after it.
CLOUD_PORT=${CLOUD_PORT:-18080}
export CLOUD_URL="http://127.0.0.1:$CLOUD_PORT"
cloud_events() {
  local line
  while IFS= read -r line; do
    case $line in
      "[tag archive]"*)
        [[ $line =~ file=([^ ]+)\ \(.*,\ ([0-9]+)\ values\) ]] &&
          demo_event cloud "tag archive uploaded: ${BASH_REMATCH[2]} values (${BASH_REMATCH[1]})" ;;
      "[alarm event]"*) demo_event cloud "alarm event uploaded: ${line#*) }" ;;
    esac
  done
}
demo_start cloud-sink "$BIN/cloud-sink" "$CLOUD_PORT"
demo_watch cloud-sink cloud_events
for ((cloud_try = 0; cloud_try < 100; cloud_try++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$CLOUD_PORT") 2>/dev/null && break
  sleep 0.05
done
if ((cloud_try == 100)); then
  demo_log "cloud-sink did not start listening on $CLOUD_URL"
  unset CLOUD_URL
fi
