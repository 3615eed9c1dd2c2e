# The demo's cloud: testsupport's cloud-sink on a loopback port of the sandbox. It takes tag
# archive uploads (/tags), alarm archive uploads (/alarms) and connectivity pings (/ping) and
# prints what it received. Exports CLOUD_URL for the pieces after it.
CLOUD_PORT=${CLOUD_PORT:-18080}
export CLOUD_URL="http://127.0.0.1:$CLOUD_PORT"
demo_start cloud-sink "$BIN/cloud-sink" "$CLOUD_PORT"
for ((cloud_try = 0; cloud_try < 100; cloud_try++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$CLOUD_PORT") 2>/dev/null && break
  sleep 0.05
done
if ((cloud_try == 100)); then
  demo_log "cloud-sink did not start listening on $CLOUD_URL"
  unset CLOUD_URL
fi
