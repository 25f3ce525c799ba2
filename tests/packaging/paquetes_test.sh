#!/usr/bin/env bash
# The Debian packages as an administrator gets them: built by CPack from
# this build, their contents, dependencies, conffiles and service unit
# checked, then unpacked into a folder where the installed server serves the
# installed host shell's unattended run; as root, the administrator's guide
# is followed command by command in a throw-away root (guia_test.sh).
#   paquetes_test.sh <build-dir> <cpack>
set -uo pipefail
build=$1
cpack=$2
work=$(mktemp -d /tmp/qbp-paquetes.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Folders of its own: nothing here reads or writes the user's files. Each
# command that needs an installation folder names its own (QBP_HOME=...).
export HOME=$work/user XDG_CONFIG_HOME=$work/user/.config XDG_DATA_HOME=$work/user/.local/share \
  XDG_STATE_HOME=$work/user/.local/state XDG_CACHE_HOME=$work/user/.cache XDG_RUNTIME_DIR=$work/run
unset QBP_HOME
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
fail() { echo "FALLA: $*" >&2; failures=$((failures + 1)); }
check() { # description, command...
  local what=$1; shift
  "$@" >/dev/null 2>&1 || fail "$what"
}

# ---- build the packages (gzip: the test's binaries carry sanitizers and are large)
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" \
     -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FALLA: cpack" >&2
  exit 1
fi
deb() { ls "$work"/debs/"$1"_*.deb 2>/dev/null | head -1; }
for p in qbpdico qbp-host qbp-server; do
  [ -f "$(deb "$p")" ] || { echo "FALLA: no se generó el paquete $p" >&2; exit 1; }
done

# ---- contents: package, path, kind (f file, l link, d folder) and the mode
# (for a link, its target) when it matters
while read -r pkg path kind mode; do
  line=$(dpkg-deb -c "$(deb "$pkg")" | awk -v p="./$path" '$6 == p || $6 == p"/" { print; exit }')
  if [ -z "$line" ]; then fail "$pkg no tiene $path"; continue; fi
  case "$kind" in
    f) [[ $line == -* ]] || fail "$pkg: $path no es un archivo" ;;
    l) [[ $line == l* ]] || fail "$pkg: $path no es un enlace"
       [ "$mode" = - ] || [[ $line == *" -> $mode" ]] || fail "$pkg: $path no apunta a $mode: $line"
       mode=- ;;
    d) [[ $line == d* ]] || fail "$pkg: $path no es una carpeta" ;;
  esac
  [ "$mode" = - ] || [[ $line == "$mode "* ]] || fail "$pkg: $path tiene permisos ${line%% *}, se esperaban $mode"
done <<'TABLE'
qbpdico    usr/lib/qbpdico/libQBpPdico.so                       f -
qbpdico    usr/share/qbpdico/servidores.ini                     l /etc/qbpdico/servidores.ini
qbpdico    usr/share/qbpdico/Version                            l /etc/qbpdico/Version
qbpdico    usr/share/qbpdico/Log                                l /var/log/qbpdico
qbpdico    etc/qbpdico/servidores.ini                           f -rw-r--r--
qbpdico    etc/qbpdico/Version/Textos.ini                       f -rw-r--r--
qbpdico    usr/lib/tmpfiles.d/qbpdico.conf                      f -
qbpdico    usr/share/doc/qbpdico/copyright                      f -
qbp-host   usr/bin/qbp-host                                     f -rwxr-xr-x
qbp-host   usr/share/applications/qbp-host.desktop              f -
qbp-host   usr/share/icons/hicolor/scalable/apps/qbp-host.svg   f -
qbp-host   etc/qbpdico/qbp-host.ini                             f -
qbp-host   usr/share/qbpdico/qbp-host.ini                       l /etc/qbpdico/qbp-host.ini
qbp-host   usr/share/man/man1/qbp-host.1.gz                     f -
qbp-host   usr/bin/qbp-vista                                    f -rwxr-xr-x
qbp-host   usr/share/man/man1/qbp-vista.1.gz                    f -
qbp-host   usr/share/doc/qbp-host/changelog.Debian.gz           f -
qbp-server usr/bin/qbp-server                                   f -rwxr-xr-x
qbp-server usr/lib/systemd/system/qbp-server.service            f -
qbp-server usr/lib/sysusers.d/qbp-server.conf                   f -
qbp-server usr/lib/tmpfiles.d/qbp-server.conf                   f -
qbp-server etc/qbp-server/servidor.ini                          f -rw-------
qbp-server usr/share/doc/qbp-server/guia-administrador.md       f -
qbp-server usr/share/man/man1/qbp-server.1.gz                   f -
qbp-server usr/share/doc/qbp-server/copyright                   f -
TABLE

# ---- control: dependencies from the shared libraries, conffiles, scripts
while read -r pkg needs; do
  depends=$(dpkg-deb -f "$(deb "$pkg")" Depends)
  for n in $needs; do
    [[ ", $depends," == *", $n"[\ ,]* ]] || fail "$pkg no depende de $n (Depends: $depends)"
  done
done <<'TABLE'
qbpdico    libqt6widgets6 libgrpc++1.51 libquazip1-qt6-1 libqt6sql6-sqlite libqt6sql6-psql fonts-liberation fonts-wine
qbp-host   qbpdico libqt6widgets6
qbp-server libpq5 libsystemd0 libssl3 libqt6sql6-sqlite libqt6sql6-psql
TABLE
for pkg in qbpdico qbp-host qbp-server; do
  mkdir -p "$work/control/$pkg"
  dpkg-deb -e "$(deb "$pkg")" "$work/control/$pkg"
  # Every file in /etc is a conffile, so an administrator's edits survive upgrades.
  dpkg-deb -c "$(deb "$pkg")" | awk '$1 ~ /^-/ && $6 ~ /^\.\/etc\// { sub(/^\./, "", $6); print $6 }' | sort >"$work/etc.txt"
  sort "$work/control/$pkg/conffiles" 2>/dev/null | diff -q - "$work/etc.txt" >/dev/null \
    || fail "$pkg: los conffiles no son los archivos de /etc"
  for s in preinst postinst prerm postrm; do
    [ -f "$work/control/$pkg/$s" ] || continue
    [ -x "$work/control/$pkg/$s" ] || fail "$pkg: $s no es ejecutable"
    check "$pkg: $s no es sh válido" sh -n "$work/control/$pkg/$s"
  done
done

# ---- the service unit: directives, syntax and the sandbox's exposure
mkdir -p "$work/root"
for p in qbpdico qbp-host qbp-server; do dpkg-deb -x "$(deb "$p")" "$work/root"; done
root=$work/root
unit=$root/usr/lib/systemd/system/qbp-server.service
for directive in Type=notify User=qbp-server StateDirectory=qbp-server ProtectSystem=strict NoNewPrivileges=yes \
                 PrivateTmp=yes ProtectHome=yes KillSignal=SIGTERM \
                 "ExecStart=/usr/bin/qbp-server --settings /etc/qbp-server/servidor.ini --no-register"; do
  grep -qxF "$directive" "$unit" || fail "la unidad no tiene $directive"
done
grep -q "^u qbp-server " "$root/usr/lib/sysusers.d/qbp-server.conf" || fail "sysusers no crea el usuario qbp-server"
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/qbp-server|$root/usr/bin/qbp-server|" "$unit" >"$work/qbp-server.service"
  systemd-analyze verify "$work/qbp-server.service" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log" >&2; fail "systemd-analyze verify rechaza la unidad"; }
  systemd-analyze security --offline=yes --threshold=25 "$unit" >"$work/security.log" 2>&1 \
    || { tail -3 "$work/security.log" >&2; fail "la unidad expone demasiado (systemd-analyze security)"; }
fi
# Debian's policy checks, where lintian is installed (the override file
# keeps the settings owner-only). An upload closing an ITP bug is the Debian
# archive's affair, not a private product's.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$work"/debs/*.deb >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log" >&2; fail "lintian"; }
fi
if command -v desktop-file-validate >/dev/null; then
  check "la entrada de escritorio no es válida" desktop-file-validate "$root/usr/share/applications/qbp-host.desktop"
fi

# No package ships a password (nor the demo's).
for p in qbpdico qbp-host qbp-server; do
  mkdir -p "$work/x/$p"
  dpkg-deb -x "$(deb "$p")" "$work/x/$p"
  if [ -d "$work/x/$p/etc" ] && grep -rEn "^[[:space:]]*(Clave|Password)[[:space:]]*=[[:space:]]*[^[:space:]]|demo2024" "$work/x/$p/etc"; then
    fail "$p trae una clave en /etc"
  fi
done

# ---- the installed programs against each other
# What the maintainer scripts and the administrator do: the log folder, the
# state folder, settings for a quick demo, the server's address in the registry.
mkdir -p "$root/var/log/qbpdico" "$work/state"
settings=$root/etc/qbp-server/servidor.ini
# This folder for the state, and demo data (without a demo user) for a run.
sed -i -e 's/^Puerto=50051/Puerto=0/' -e 's/^IteracionesClave=.*/IteracionesClave=1000/' \
       -e "s|/var/lib/qbp-server|$work/state|" "$settings"
printf '[Demo]\nPrestamos=600\n' >>"$settings"
out=$(QBP_HOME=$work/state "$root/usr/bin/qbp-server" --verificar --settings "$settings" 2>&1)
[ $? -eq 0 ] && [[ $out == *"La configuración está correcta."* ]] || fail "--verificar rechaza la configuración instalada: $out"
out=$(printf 'clave-de-prueba\n' | QBP_HOME=$work/state "$root/usr/bin/qbp-server" --crear-usuario prueba --settings "$settings" 2>&1)
[[ $out == *"Usuario PRUEBA creado."* ]] || fail "--crear-usuario: $out"
chmod 644 "$settings"
out=$(QBP_HOME=$work/state "$root/usr/bin/qbp-server" --verificar --settings "$settings" 2>&1)
[ $? -ne 0 ] && [[ $out == *"chmod 600"* ]] || fail "--verificar acepta una configuración que otros pueden leer: $out"
chmod 600 "$settings"

QBP_HOME=$work/state "$root/usr/bin/qbp-server" --settings "$settings" --no-register \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q "escuchando en" "$work/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.2
done
endpoint=$(sed -n 's/^qbp-server escuchando en \([^ ]*\).*/\1/p' "$work/server.out")
if [ -z "$endpoint" ]; then
  cat "$work/server.out" "$work/server.err" >&2
  echo "FALLA: el servidor instalado no arrancó" >&2
  exit 1
fi
grep -q "cifrado TLS" "$work/server.out" || fail "el servidor instalado no atiende con TLS: $(cat "$work/server.out")"
# The clients trust the certificate the server made on its first start.
cat >"$root/etc/qbpdico/servidores.ini" <<INI
[{17CD3402-04B1-4A80-95DB-9BACBBD51556}]
QBpPdico.QBpPdicoDmr=$endpoint
[{0D2717E8-CE87-4A23-9749-19D335E621CF}]
QBpPdicoBD.QBpPdico=$endpoint
[Cifrado]
QBpPdico.QBpPdicoDmr=$work/state/qbp-server.crt
QBpPdicoBD.QBpPdico=$work/state/qbp-server.crt
INI
cat >"$root/etc/qbpdico/qbp-host.ini" <<INI
[Conexion]
Protocolo=DCOM
Alias=QUELVO
Servidor=127.0.0.1
[Sesion]
Usuario=PRUEBA
ClaveEnv=QBP_PAQUETES_CLAVE
Empresa=1
INI
# The installation folder as /usr/share/qbpdico has it, its links (absolute,
# to /etc and /var/log) taken into the unpacked tree.
mkdir -p "$work/home"
for link in "$root"/usr/share/qbpdico/*; do
  ln -s "$root$(readlink "$link")" "$work/home/$(basename "$link")"
done
# No --biblioteca: the host shell finds the plug-in from where it is installed.
QBP_HOME=$work/home QBP_PAQUETES_CLAVE=clave-de-prueba QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/qbp-host" --guion --empresa 1 --fecha 2019-06-30 --reporte "$work/reporte.txt" \
  >"$work/host.out" 2>"$work/host.err"
code=$?
[ "$code" -eq 1 ] || fail "el anfitrión terminó con $code; se esperaba 1 (la demostración deja préstamos con errores)"
summary=$(grep -E "^Registros procesados: [0-9]+ de [0-9]+$" "$work/host.out")
[ -n "$summary" ] || { cat "$work/host.out" "$work/host.err" >&2; fail "el anfitrión no mostró el resumen"; }
read -r done_ total <<<"$(sed -E 's/^Registros procesados: ([0-9]+) de ([0-9]+)$/\1 \2/' <<<"$summary")"
[ "${done_:-0}" -gt 0 ] && [ "${done_:-0}" -lt "${total:-0}" ] || fail "resumen inesperado: $summary"
[ -s "$work/reporte.txt" ] && grep -q "NIT:" "$work/reporte.txt" || fail "no se exportó el reporte de errores"

# A stop by SIGTERM, as systemd sends it: a clean exit and its journal lines.
kill -TERM "$server_pid"
wait "$server_pid"
code=$?
server_pid=
[ "$code" -eq 0 ] || fail "el servidor terminó con $code tras SIGTERM"
for line in "Inicio del proceso: empresa 1" "Fin del proceso: empresa 1" "Deteniendo el servidor" "Servidor detenido"; do
  grep -qF "$line" "$work/server.err" || fail "el registro del servidor no tiene \"$line\""
done
if grep -qF "clave-de-prueba" "$work/server.err" "$work/server.out" "$work/host.out" "$work/host.err"; then
  fail "una clave apareció en la salida"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- servidor:" >&2; cat "$work/server.err" >&2
  exit 1
fi

# ---- the administrator's guide, in a throw-away root, with the next release
# of the packages for its upgrade
if [ "$(id -u)" -ne 0 ]; then
  echo "paquetes correctos; la guía se prueba solo como root (un root desechable)"
  exit 0
fi
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs2" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
  -D CPACK_DEBIAN_PACKAGE_RELEASE=2 -D "CPACK_DEBIAN_HOST_PACKAGE_DEPENDS=qbpdico (= $(dpkg-deb -f "$(deb qbpdico)" Version | sed 's/-1$/-2/'))" \
  >"$work/cpack2.log" 2>&1 || { cat "$work/cpack2.log" >&2; echo "FALLA: cpack (segunda versión)" >&2; exit 1; }
"$(dirname "$0")/guia_test.sh" "$work/debs" "$work/debs2" "$(dirname "$0")/../../docs/guia-administrador.md" || exit 1
echo "paquetes correctos: $(cd "$work/debs" && ls ./*.deb | tr '\n' ' ')"
