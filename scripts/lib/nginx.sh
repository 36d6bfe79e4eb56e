# nginx for the demo and the benchmarks: one server on a free port of
# 127.0.0.1, in the foreground of a background job of the calling shell so
# that it is stopped by its PID. Source this file, then:
#
#   nginx_start <dir> <root> [<main directives> [<http directives>]]
#       serves <root>; pid file, logs and temp folders go to <dir>. Sets
#       NGINX_PID and NGINX_URL (http://127.0.0.1:<port>). Fails, showing
#       nginx's error log, when no server answers.
#   nginx_stop
#       stops the server if it runs; safe to call from an exit trap.
#
# With the array NGINX_PIN set (e.g. (taskset -c 0,1)), nginx runs under
# that command prefix.
#
# With NGINX_ACCESS_LOG set to a log_format string (e.g.
# '$uri $status $body_bytes_sent'), every request is logged in that format
# to <dir>/access.log; without it nothing is logged.
#
# With NGINX_TLS_CERTS set to a folder holding server.pem and server.key
# (scripts/lib/throwaway-ca.sh makes them), the same server also listens
# for https, HTTP/2 offered by ALPN beside HTTP/1.1, and NGINX_TLS_URL is
# set (https://127.0.0.1:<port>).

NGINX_PID=""
NGINX_URL=""
NGINX_TLS_URL=""

nginx_start() {
  local dir=$1 root=$2 main=${3:-} http=${4:-}
  mkdir -p "$dir"
  local port tls_port attempt tls_listen="" access="access_log off;"
  if [ -n "${NGINX_ACCESS_LOG:-}" ]; then
    access="log_format bench '$NGINX_ACCESS_LOG';
  access_log $dir/access.log bench;"
  fi
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # taken
    if [ -n "${NGINX_TLS_CERTS:-}" ]; then
      tls_port=$((port + 1))
      (: <"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && continue
      tls_listen="listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $NGINX_TLS_CERTS/server.pem;
    ssl_certificate_key $NGINX_TLS_CERTS/server.key;
    ssl_session_cache shared:tls:10m;"
    fi
    cat >"$dir/nginx.conf" <<CONF
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
$main
events { worker_connections 1024; }
http {
  $access
  default_type application/octet-stream;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $http
  server {
    listen 127.0.0.1:$port;
    $tls_listen
    root $root;
  }
}
CONF
    ${NGINX_PIN[@]+"${NGINX_PIN[@]}"} nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
    NGINX_PID=$!
    local _
    for _ in $(seq 1 50); do
      # Any HTTP answer will do: the server is up.
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        NGINX_URL=http://127.0.0.1:$port
        [ -z "$tls_listen" ] || NGINX_TLS_URL=https://127.0.0.1:$tls_port
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    nginx_stop
  done
  echo "nginx did not start:" >&2
  cat "$dir/error.log" >&2 || true
  return 1
}

nginx_stop() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  NGINX_PID=""
}
