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

NGINX_PID=""
NGINX_URL=""

nginx_start() {
  local dir=$1 root=$2 main=${3:-} http=${4:-}
  mkdir -p "$dir"
  local port attempt
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # taken
    cat >"$dir/nginx.conf" <<CONF
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
$main
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $http
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
    nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
    NGINX_PID=$!
    local _
    for _ in $(seq 1 50); do
      # Any HTTP answer will do: the server is up.
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        NGINX_URL=http://127.0.0.1:$port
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
