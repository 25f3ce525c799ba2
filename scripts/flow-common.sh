# What the clerk's flows under Xvfb share (sourced by click-flow.sh and
# keyboard-flow.sh): the screen, its window manager, a home of their own with
# the demo server's settings and the host's login, the server, and waiting
# for a window. The sourcing script defines fail() and sets $build first.

# flow_start WORK-PREFIX SCREEN(WxH) DISPLAY-BASE
flow_start() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  export LANG=es_CO.UTF-8
  unset LC_ALL

  display=:$(($3 + RANDOM % 100))
  Xvfb "$display" -screen 0 "$2x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  server= host= wm=
  trap flow_cleanup EXIT
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
  sleep 1
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1

  home=$work/home
  mkdir -p "$home/Documentos"
  cp server/demo/servidor.ini "$home/servidor.ini"; chmod 600 "$home/servidor.ini"
  local user password
  user=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Usuario"{print $2; exit}' "$home/servidor.ini")
  password=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Clave"{print $2; exit}' "$home/servidor.ini")
  (umask 077; printf '[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n[Sesion]\nUsuario=%s\nClave=%s\nEmpresa=1\n' \
    "$user" "$password" > "$home/qbp-host.ini")
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DOCUMENTS_DIR=$home/Documentos QBP_HOME=$home

  # 20 ms a loan: the demo's run lasts long enough to be left and followed.
  "$build/server/qbp-server" --port 0 --pause-ms 20 > "$home/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 900); do grep -q escuchando "$home/server.log" && break; sleep 0.2; done
}

flow_cleanup() {
  for p in $host $server $wm $xvfb; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

window() { # title [except-id]: waits for a window other than the one excepted, gives it the focus and prints its id
  local id
  for _ in $(seq 1 480); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" | tail -n 1 || true)
    if [ -n "$id" ]; then
      sleep 1
      xdotool windowactivate --sync "$id" 2>/dev/null || true
      echo "$id"
      return 0
    fi
    sleep 0.25
  done
  fail "no window '$1'"
}
